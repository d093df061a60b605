import { create } from "zustand";
import { registerRecordStore } from "./lockReset";

// The patient form's fields as typed.
export interface PatientFormState {
  firstName: string;
  lastName: string;
  civility: string;
  preferredFirstName: string;
  defaultTariffId: string;
  hasMutuelle: boolean;
  mutuelleSessionsCount: string;
  email: string;
  phone: string;
  sex: string;
  expectedCurrency: string;
  birthDate: string;
  addressNumber: string;
  addressType: string;
  addressStreet: string;
  addressPostalCode: string;
  addressCity: string;
  addressComplement: string;
  notes: string;
}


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
