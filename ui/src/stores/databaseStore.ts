import { create } from "zustand";

// The vault always counts as locked when the page starts.
interface DatabaseState {
  isDatabaseUnlocked: boolean;
  isChangePasswordOpen: boolean;
  setDatabaseUnlocked: (unlocked: boolean) => void;
  setChangePasswordOpen: (open: boolean) => void;
}

export const useDatabaseStore = create<DatabaseState>((set) => ({
  isDatabaseUnlocked: false,
  isChangePasswordOpen: false,
  setDatabaseUnlocked: (isDatabaseUnlocked) => set({ isDatabaseUnlocked }),
  setChangePasswordOpen: (isChangePasswordOpen) => set({ isChangePasswordOpen }),
}));
