import type { SessionImportsProps } from "../../shared/sessions/importDialogs";
import { DoctolibImportDialog } from "./DoctolibImportDialog";
import { TransactionImportDialog } from "./TransactionImportDialog";

// The two imports the session list opens: the appointments and the bank transactions. The import
// command itself reloads the lists it changed.
export function SessionImports({ appointmentsOpen, onAppointmentsOpenChange, transactionsOpen, onTransactionsOpenChange, onManualEntry, tariffs }: SessionImportsProps) {
  return (
    <>
      <DoctolibImportDialog
        open={appointmentsOpen}
        onOpenChange={onAppointmentsOpenChange}
        onManualEntry={onManualEntry}
        onImportTransactions={() => onTransactionsOpenChange(true)}
        tariffs={tariffs}
      />
      <TransactionImportDialog open={transactionsOpen} onOpenChange={onTransactionsOpenChange} />
    </>
  );
}
