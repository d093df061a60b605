#pragma once

// The entry of the CSV imports: Doctolib appointments and bank transactions.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `doctolib_scan_csv`, `doctolib_import_csv`, `list_patient_merge_events`, `transaction_scan_csv`,
// `transaction_import_csv`.
//
// - `src/domain/csv_reader`: the one CSV reader of both imports (delimiter rule, quotes, LF/CR/CRLF, no trimming);
//   golden tests in `tests/unit/imports/`, fuzzed by `fuzz/fuzz_csv_reader.cpp`.
// - `src/services/imports/common/`: the header map, the record-by-record reading and alias lookup both imports share
//   (`csv_table`, with the 20 MB bound checked before a byte is read), the date forms (`date_parsing`) and the one
//   import lock (`import_lock`) that serialises every import.
// - `src/services/imports/doctolib/`: the Doctolib export's reader and value conversions (`doctolib_csv`; "now" is
//   the practice's wall clock, date and time), what becomes of one row (`doctolib_rows`: the refusals, the
//   appointment's key, what an earlier import left under it), used alike by the scan and patient matching
//   (`doctolib_scan`) and by the import and patient resolution (`doctolib_import`, `patient_resolution`): one write
//   transaction, a savepoint per row. Deleting a session keeps its mapping with a local id marked
//   `kDeletedSessionMark` (`services/patients/external_mapping.h`), so a later import of the same export leaves it
//   deleted.
// - `src/services/imports/transactions/`: the bank export's reader and scan (`transaction_scan`) and the import that
//   marks sessions paid (`transaction_import`).
// - `src/commands/import.cpp`: `doctolib_scan_csv`, `doctolib_import_csv`, `list_patient_merge_events`,
//   `transaction_scan_csv`, `transaction_import_csv`.
// - `ui/src/screens/imports/`: `readCsvFile` (UTF-16, UTF-8, else Windows-1252; a file over 20 MB refused unread),
//   `reasonText` (the backend's English row reasons and CSV errors as the interface's texts), the shared pieces, the
//   bank and appointment dialogs, both opened from the sessions list's "Importer" menu; the appointment dialog's
//   steps (source, file, options, duplicates, report) are one component each in `doctolib/`.
#include "services/imports/doctolib/doctolib_import.h"
#include "services/imports/doctolib/doctolib_scan.h"
#include "services/imports/transactions/transaction_import.h"
