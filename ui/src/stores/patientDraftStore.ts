import { create } from "zustand";
import type { PatientFormState } from "../screens/patients/form/model";
import { registerRecordStore } from "./lockReset";

// The creation wizard's unfinished patient. It names a person and may hold clinical notes, so it
// stays in memory (never in the web view's storage) and is dropped when the vault locks.
interface PatientDraftState {
  draft: PatientFormState | null;
  savedAt: Date | null;
  save: (draft: PatientFormState) => void;
  clear: () => void;
}

export const usePatientDraftStore = create<PatientDraftState>((set) => ({
  draft: null,
  savedAt: null,
  save: (draft) => set({ draft: { ...draft }, savedAt: new Date() }),
  clear: () => set({ draft: null, savedAt: null }),
}));

registerRecordStore(() => usePatientDraftStore.getState().clear());
