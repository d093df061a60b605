import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog, toast } from "../../components";
import { calendarApi, sessionsApi } from "../../ipc/groups";
import type { ConflictingEvent, SessionDetail, SessionListItem } from "../../ipc/records";
import { isBilled, saveErrorText } from "../../shared/sessions/model";
import { ymd } from "./agendaGrid";

const storedStart = (d: Date) => `${ymd(d)}T${String(d.getHours()).padStart(2, "0")}h${String(d.getMinutes()).padStart(2, "0")}`;

// The refusal of a move as the session form shows it: a dictionary key, or the backend's text.
function refusalText(error: unknown, t: (key: string) => string): string {
  const text = saveErrorText(error);
  return text.includes(".") && !text.includes(" ") ? t(text) : text;
}

function inputOf(detail: SessionDetail, start: string, durationMin: number) {
  return {
    id: detail.id,
    patient_id: detail.patient_id,
    date_start: start,
    duration_min: durationMin,
    modality: detail.modality,
    motive: detail.motive,
    status: detail.status,
    payment_status: detail.payment_status,
    tariff_id: detail.tariff_id,
    payment_method: detail.payment_method,
  };
}

// A session dragged or stretched on the grid: the move, asked over the calendar's overlaps, told
// with its undo. `question` is the overlap's dialog, to be drawn by the page.
export function useSessionMoves() {
  const { t } = useTranslation();
  // A move waiting for the practitioner's word on the calendar warning.
  const [pendingMove, setPendingMove] = useState<{ conflicts: ConflictingEvent[]; resolve: (go: boolean) => void } | null>(null);
  // The last move's toast. Each move's word is a toast of its own that takes the last one away: told
  // under the last one's id, it would be merged into that toast, and one whose time was up and that
  // was closing would take the new word away with it.
  const shownToast = useRef<string | number | undefined>(undefined);
  const tell = useCallback((kind: "success" | "error", message: string, options?: { description?: string; action?: { label: string; onClick: () => void } }) => {
    if (shownToast.current !== undefined) toast.dismiss(shownToast.current);
    shownToast.current = toast[kind](message, options);
  }, []);

  const applyMove = useCallback(
    async (session: SessionListItem, start: Date, durationMin: number): Promise<boolean> => {
      const askOverConflicts = (conflicts: ConflictingEvent[]) => new Promise<boolean>((resolve) => setPendingMove({ conflicts, resolve }));
      const refuse = (reason: string) => {
        tell("error", t("agenda.move.refused"), { description: reason });
        return false;
      };
      // update_session keeps a billed session's time without a word: the page says it instead.
      if (isBilled(session)) return refuse(t("agenda.move.billed"));
      let detail: SessionDetail;
      try {
        detail = await sessionsApi.get(session.session_id);
      } catch (error) {
        return refuse(refusalText(error, t));
      }
      const target = storedStart(start);
      try {
        const conflicts = await calendarApi.checkConflictsForSlot(target, durationMin);
        if (Array.isArray(conflicts) && conflicts.length > 0 && !(await askOverConflicts(conflicts))) return false;
      } catch {
        // The calendar check is advisory: the move goes on without it.
      }
      let saved: SessionDetail;
      try {
        // The grid draws the session where the refreshed period puts it.
        saved = await sessionsApi.update(inputOf(detail, target, durationMin), { refreshed: true });
      } catch (error) {
        return refuse(refusalText(error, t));
      }
      if (typeof saved?.date_start === "string" && (saved.date_start !== target || saved.duration_min !== durationMin)) {
        // Billed since the period was read: the reply holds the time it kept.
        return refuse(t("agenda.move.billed"));
      }
      const undo = async () => {
        try {
          await sessionsApi.update(inputOf(detail, detail.date_start, detail.duration_min), { refreshed: true });
          tell("success", t("agenda.move.undone"));
        } catch (error) {
          tell("error", refusalText(error, t));
        }
      };
      tell("success", t(durationMin !== detail.duration_min ? "agenda.move.resized" : "agenda.move.moved"), {
        action: { label: t("agenda.move.undo"), onClick: () => void undo() },
      });
      return true;
    },
    [t, tell],
  );

  const answer = (go: boolean) => {
    pendingMove?.resolve(go);
    setPendingMove(null);
  };
  const question = (
    <ConfirmDialog
      open={pendingMove !== null}
      title={t("agenda.move.conflict_title")}
      description={
        <span data-testid="agenda-move-conflicts">
          {t("sessions.form.calendar_conflict_warning")} {(pendingMove?.conflicts ?? []).map((c) => (c.agenda_name ? `${c.summary} (${c.agenda_name})` : c.summary)).join(", ")}
        </span>
      }
      confirmLabel={t("agenda.move.conflict_confirm")}
      cancelLabel={t("common.cancel")}
      onConfirm={() => answer(true)}
      onCancel={() => answer(false)}
    />
  );
  return { applyMove, question };
}
