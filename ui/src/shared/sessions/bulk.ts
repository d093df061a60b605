import type { PatientListItem, SessionListItem, TariffItem } from "../../ipc/records";
import { hasEnded, isBilled, isCancellationStatus } from "./model";

export type SelectionScope = "explicit" | "all_filtered";

export interface Selection {
  scope: SelectionScope;
  selected: ReadonlySet<number>; // explicit scope
  excluded: ReadonlySet<number>; // all-filtered scope
}

export const emptySelection = (): Selection => ({ scope: "explicit", selected: new Set(), excluded: new Set() });

export function isSelected(s: Selection, id: number): boolean {
  return s.scope === "explicit" ? s.selected.has(id) : !s.excluded.has(id);
}

export function selectedCount(s: Selection, total: number): number {
  return s.scope === "explicit" ? s.selected.size : Math.max(0, total - s.excluded.size);
}

// Whether there is anything for the bulk bar to act on: a tick, or the choice of every filtered
// session (which stays a choice even with all of them unticked, until it is cleared).
export function hasSelection(s: Selection): boolean {
  return s.scope === "all_filtered" || s.selected.size > 0;
}

export function toggle(s: Selection, id: number): Selection {
  const key = s.scope === "explicit" ? "selected" : "excluded";
  const next = new Set(s[key]);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return { ...s, [key]: next };
}

// The header box: ticks the page when any of it is unticked, else unticks it.
export function togglePage(s: Selection, ids: readonly number[]): Selection {
  const all = ids.every((id) => isSelected(s, id));
  const key = s.scope === "explicit" ? "selected" : "excluded";
  const next = new Set(s[key]);
  for (const id of ids) {
    const tick = !all;
    if (s.scope === "explicit" ? tick : !tick) next.add(id);
    else next.delete(id);
  }
  return { ...s, [key]: next };
}

// The ids an action applies to: the ticked ones, or every matching session in the list's order
// less the unticked ones, read in one call.
export async function resolveIds(s: Selection, readIds: () => Promise<readonly number[]>): Promise<number[]> {
  if (s.scope === "explicit") return [...s.selected];
  const ids = await readIds();
  return ids.filter((id) => !s.excluded.has(id));
}

// The tariffs the bar offers: by the kinds of the selected sessions on the page.
export function bulkTariffs(s: Selection, visible: readonly SessionListItem[], tariffs: readonly TariffItem[]): { tariffs: TariffItem[]; mixed: boolean } {
  const active = tariffs.filter((t) => t.is_active);
  if (s.scope === "all_filtered") return { tariffs: active, mixed: false };
  const picked = visible.filter((r) => s.selected.has(r.session_id));
  if (picked.length === 0) return { tariffs: active, mixed: false };
  const cancelled = picked.filter((r) => isCancellationStatus(r.status)).length;
  if (cancelled === picked.length) return { tariffs: active.filter((t) => t.is_cancellation), mixed: false };
  if (cancelled === 0) return { tariffs: active.filter((t) => !t.is_cancellation), mixed: false };
  return { tariffs: active, mixed: true };
}

export function bulkStatuses(picked: readonly SessionListItem[], now: Date = new Date()): string[] {
  if (picked.length === 0) return ["cancelled"];
  const ended = picked.map((r) => hasEnded(r.date_start, r.duration_min, now));
  if (ended.every(Boolean)) return ["completed", "cancelled", "no_show"];
  if (ended.every((e) => !e)) return ["to_do", "cancelled"];
  return ["cancelled"];
}

// The tariff sent with a bulk status change. A billed session keeps the tariff it was invoiced
// with: the status change never re-prices it.
export function tariffForStatus(
  row: SessionListItem,
  status: string,
  tariffs: readonly TariffItem[],
  patient: Pick<PatientListItem, "default_tariff_id"> | undefined,
): number | null {
  if (isBilled(row)) return row.tariff_id;
  const active = tariffs.filter((t) => t.is_active);
  if (isCancellationStatus(status)) {
    const pool = active.filter((t) => t.is_cancellation);
    return (pool.find((t) => t.is_default) ?? pool[0])?.id ?? null;
  }
  const pool = active.filter((t) => !t.is_cancellation);
  const own = patient?.default_tariff_id;
  if (own != null && pool.some((t) => t.id === own)) return own;
  return (pool.find((t) => t.is_default) ?? pool[0])?.id ?? null;
}
