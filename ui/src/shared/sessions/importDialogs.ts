import type { TariffItem } from "../../ipc/records";

// What the session list hands the import dialogs it hosts (they belong to the imports area, and
// reach the list through its route): whether each is open, and the appointment import's way out
// to typing a session by hand.
export interface SessionImportsProps {
  appointmentsOpen: boolean;
  onAppointmentsOpenChange: (open: boolean) => void;
  transactionsOpen: boolean;
  onTransactionsOpenChange: (open: boolean) => void;
  onManualEntry: () => void;
  tariffs: TariffItem[];
}
