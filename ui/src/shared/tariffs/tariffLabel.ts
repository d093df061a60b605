import { t } from "../../i18n";
import type { TariffItem } from "../../ipc/records";
import { BUILT_IN_LEGACY_ID } from "./tariffModel";

// The built-in cancellation tariff keeps its stored label; the page shows it in the interface's
// language, recognised by its legacy id, until the practitioner renames it.
export const BUILT_IN_STORED_LABEL = "Cancellation (default)";

export function displayedTariffLabel(tariff: Pick<TariffItem, "legacy_id" | "label">): string {
  if (tariff.legacy_id === BUILT_IN_LEGACY_ID && tariff.label === BUILT_IN_STORED_LABEL) {
    return t("tariffs.builtin.cancellation_label");
  }
  return tariff.label;
}
