import { create } from "zustand";

// Where the practitioner is in the frame. In memory only: it names patients and notes.
export interface AgendaSearch {
  view: "day" | "week" | "month";
  showCancelled: boolean;
  date?: string;
}

export type PatientView = "list" | "edit" | "create";

interface NavigationValues {
  selectedMenu: string;
  selectedSection: string;
  patientView: PatientView;
  selectedPatientId: number | null;
  sessionEditTarget: number | null;
  initialPatientTab: string;
  initialPatientSessionId: number | string | null;
  searchQuery: string;
  lastAgendaSearch: AgendaSearch;
}

interface NavigationState extends NavigationValues {
  selectMenu: (section: string, menu: string) => void;
  setSelectedMenu: (menu: string) => void;
  setSelectedSection: (section: string) => void;
  setPatientView: (view: PatientView) => void;
  setSelectedPatientId: (id: number | null) => void;
  setSessionEditTarget: (id: number | null) => void;
  setInitialPatientTab: (tab: string) => void;
  setInitialPatientSessionId: (id: number | string | null) => void;
  setSearchQuery: (query: string) => void;
  setLastAgendaSearch: (search: AgendaSearch) => void;
  resetPatientNavigation: () => void;
}

export const initialNavigation = (): NavigationValues => ({
  selectedMenu: "dashboard",
  selectedSection: "main",
  patientView: "list",
  selectedPatientId: null,
  sessionEditTarget: null,
  initialPatientTab: "overview",
  initialPatientSessionId: null,
  searchQuery: "",
  lastAgendaSearch: { view: "week", showCancelled: true },
});

export const useNavigationStore = create<NavigationState>((set) => ({
  ...initialNavigation(),
  selectMenu: (section, menu) =>
    set({ selectedSection: section, selectedMenu: menu, patientView: "list", selectedPatientId: null, sessionEditTarget: null }),
  setSelectedMenu: (selectedMenu) => set({ selectedMenu }),
  setSelectedSection: (selectedSection) => set({ selectedSection }),
  setPatientView: (patientView) => set({ patientView }),
  setSelectedPatientId: (selectedPatientId) => set({ selectedPatientId }),
  setSessionEditTarget: (sessionEditTarget) => set({ sessionEditTarget }),
  setInitialPatientTab: (initialPatientTab) => set({ initialPatientTab }),
  setInitialPatientSessionId: (initialPatientSessionId) => set({ initialPatientSessionId }),
  setSearchQuery: (searchQuery) => set({ searchQuery }),
  setLastAgendaSearch: (lastAgendaSearch) => set({ lastAgendaSearch }),
  resetPatientNavigation: () =>
    set({
      patientView: "list",
      initialPatientTab: "overview",
      selectedPatientId: null,
      sessionEditTarget: null,
      initialPatientSessionId: null,
    }),
}));
