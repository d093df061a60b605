import { create } from "zustand";

// Why the vault locked without the practitioner asking: a restore ended (its message when it failed).
export interface LockNotice {
  restored: boolean;
  message: string;
}

// The vault always counts as locked when the page starts.
interface DatabaseState {
  isDatabaseUnlocked: boolean;
  isChangePasswordOpen: boolean;
  lockNotice: LockNotice | null;
  setDatabaseUnlocked: (unlocked: boolean) => void;
  setChangePasswordOpen: (open: boolean) => void;
  // The backend closed the vault: the page locks at once and the lock screen says why.
  lockedByBackend: (notice: LockNotice) => void;
}

export const useDatabaseStore = create<DatabaseState>((set) => ({
  isDatabaseUnlocked: false,
  isChangePasswordOpen: false,
  lockNotice: null,
  setDatabaseUnlocked: (isDatabaseUnlocked) => set(isDatabaseUnlocked ? { isDatabaseUnlocked, lockNotice: null } : { isDatabaseUnlocked }),
  setChangePasswordOpen: (isChangePasswordOpen) => set({ isChangePasswordOpen }),
  lockedByBackend: (lockNotice) => set({ isDatabaseUnlocked: false, isChangePasswordOpen: false, lockNotice }),
}));
