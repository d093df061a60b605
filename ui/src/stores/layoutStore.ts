import { create } from "zustand";

export const SIDEBAR_COLLAPSED_KEY = "tolvarek:sidebar:collapsed";

export function readSidebarCollapsed(): boolean {
  try {
    return window.localStorage.getItem(SIDEBAR_COLLAPSED_KEY) === "true";
  } catch {
    return false;
  }
}

interface LayoutState {
  aboutOpen: boolean;
  supportOpen: boolean;
  mobileNavOpen: boolean;
  sidebarCollapsed: boolean;
  onboardingRelaunch: boolean;
  globalTourRunning: boolean;
  setAboutOpen: (open: boolean) => void;
  setSupportOpen: (open: boolean) => void;
  setMobileNavOpen: (open: boolean) => void;
  toggleSidebar: () => void;
  setOnboardingRelaunch: (relaunch: boolean) => void;
  setGlobalTourRunning: (running: boolean) => void;
}

export const useLayoutStore = create<LayoutState>((set, get) => ({
  aboutOpen: false,
  supportOpen: false,
  mobileNavOpen: false,
  sidebarCollapsed: readSidebarCollapsed(),
  onboardingRelaunch: false,
  globalTourRunning: false,
  setAboutOpen: (aboutOpen) => set({ aboutOpen }),
  setSupportOpen: (supportOpen) => set({ supportOpen }),
  setMobileNavOpen: (mobileNavOpen) => set({ mobileNavOpen }),
  toggleSidebar: () => {
    const next = !get().sidebarCollapsed;
    try {
      window.localStorage.setItem(SIDEBAR_COLLAPSED_KEY, next ? "true" : "false");
    } catch {
      // The choice then holds for this page only.
    }
    set({ sidebarCollapsed: next });
  },
  setOnboardingRelaunch: (onboardingRelaunch) => set({ onboardingRelaunch }),
  setGlobalTourRunning: (globalTourRunning) => set({ globalTourRunning }),
}));
