import { create } from "zustand";

export type Consent = "granted" | "denied" | "undecided";
export const CONSENT_STORAGE_KEY = "tolvarek.telemetry.consent";

export function readStoredConsent(): Consent {
  try {
    const value = window.localStorage.getItem(CONSENT_STORAGE_KEY);
    return value === "granted" || value === "denied" ? value : "undecided";
  } catch {
    return "undecided";
  }
}

interface ConsentState {
  consent: Consent;
  // Writes local storage, then the store. There is no way back to undecided.
  setConsent: (consent: "granted" | "denied") => void;
  refresh: () => void;
}

export const useConsentStore = create<ConsentState>((set) => ({
  consent: readStoredConsent(),
  setConsent: (consent) => {
    try {
      window.localStorage.setItem(CONSENT_STORAGE_KEY, consent);
    } catch {
      // The choice still holds for this page.
    }
    set({ consent });
  },
  refresh: () => set({ consent: readStoredConsent() }),
}));

export const currentConsent = (): Consent => useConsentStore.getState().consent;
