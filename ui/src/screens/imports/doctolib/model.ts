import type { DoctolibPatientConflict, DoctolibPatientResolution, TariffItem } from "../../../ipc/records";

export type Step = "picker" | "upload" | "options" | "conflicts" | "processing" | "result";
export type UpcomingAction = "skip" | "completed" | "cancelled" | "no_show";
export const UPCOMING_ACTIONS: readonly UpcomingAction[] = ["skip", "completed", "cancelled", "no_show"];

export const SOURCES = [
  { id: "doctolib", letter: "D", color: "#0098FF", enabled: true },
  { id: "therapiz", letter: "T", color: "#7B61FF", enabled: false },
  { id: "perfactive", letter: "P", color: "#E54848", enabled: false },
  { id: "scriboupsy", letter: "S", color: "#2F8F6A", enabled: false },
] as const;
export const MANUAL = { id: "manual", letter: "+", color: "#D2E8DF", enabled: true } as const;
export const HOWTO_URL = "https://www.doctolib.fr/help";

// The resolutions the dialog starts from: merge every pair, auto when the backend says so.
export function initialResolutions(conflicts: DoctolibPatientConflict[]): Record<string, DoctolibPatientResolution> {
  const out: Record<string, DoctolibPatientResolution> = {};
  for (const c of conflicts) {
    out[c.csv_patient_id] = {
      csv_patient_id: c.csv_patient_id,
      action: "merge",
      existing_patient_id: c.existing_patient_id,
      data_source: c.has_data_conflict ? "tolvaerk" : null,
      merge_kind: c.auto_merge ? "auto" : "manual",
    };
  }
  return out;
}

// The defaults of the three tariff choices; an empty text when the list offers none.
export function defaultTariffs(tariffs: TariffItem[]) {
  const standard = tariffs.filter((x) => x.is_active && !x.is_cancellation);
  const cancellation = tariffs.filter((x) => x.is_active && x.is_cancellation);
  const id = (x: TariffItem | undefined) => (x ? String(x.id) : "");
  return {
    honored: id(standard.find((x) => x.is_default) ?? standard[0]),
    noShow: id(cancellation.find((x) => x.is_default) ?? cancellation[0]),
    cancelled: id(cancellation.find((x) => x.legacy_id === "default-cancellation-tariff") ?? cancellation[0]),
    standard,
    cancellation,
  };
}

// The three tariffs the import gives to past sessions, by the status their wording stands for.
export interface TariffChoice {
  honored: string;
  noShow: string;
  cancelled: string;
}
