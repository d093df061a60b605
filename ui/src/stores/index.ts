export { useNavigationStore, initialNavigation } from "./navigationStore";
export type { AgendaSearch, PatientView } from "./navigationStore";
export { useDatabaseStore } from "./databaseStore";
export { useLayoutStore, readSidebarCollapsed, SIDEBAR_COLLAPSED_KEY } from "./layoutStore";
export { clearRecordsOnLock, registerRecordStore } from "./lockReset";
