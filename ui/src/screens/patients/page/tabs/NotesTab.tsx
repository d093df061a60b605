import { lazy, Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, ConfirmDialog, formatDate, Skeleton, toast } from "../../../../components";
import { sessionsApi } from "../../../../ipc/groups";
import { useCommandMutation } from "../../../../ipc/useCommandMutation";
import { failureText } from "../../../../components/failureText";
import { lastHeldSession, type TimelineItem } from "../model";
import { ConceptPanel } from "./ConceptPanel";
import "./notesTab.css";

// The editor and its library are a chunk of their own, loaded when a note is first shown.
const SessionNotesEditor = lazy(() => import("../../../../shared/notes/SessionNotesEditor"));

// The concepts column shows from this width on; a window without media queries shows it.
const WIDE_QUERY = "(min-width: 1280px)";
function useWide(): boolean {
  const query = () => (typeof window.matchMedia === "function" ? window.matchMedia(WIDE_QUERY) : null);
  const [wide, setWide] = useState(() => query()?.matches ?? true);
  useEffect(() => {
    const list = query();
    if (!list) return;
    const update = () => setWide(list.matches);
    update();
    list.addEventListener("change", update);
    return () => list.removeEventListener("change", update);
  }, []);
  return wide;
}

export interface NotesTabProps {
  patientId: number;
  items: TimelineItem[];
  // False while the timeline is being read again.
  settled?: boolean;
  initialSessionId: number | string | null;
  selected: number | null;
  setSelected: (id: number | null) => void;
  draft: string;
  setDraft: (text: string) => void;
  loadedFor: React.MutableRefObject<number | null>;
}

// The patient page's notes tab: pick one of the patient's sessions, edit its note, save it.
export function PatientNotesTab({ patientId, items, settled = true, initialSessionId, selected, setSelected, draft, setDraft, loadedFor }: NotesTabProps) {
  const { t } = useTranslation();
  const wide = useWide();
  const [pending, setPending] = useState<number | null>(null);
  const current = items.find((s) => s.session_id === selected) ?? null;

  // Keep the selection on a session of this timeline; load its note once per selection.
  useEffect(() => {
    if (items.length === 0) {
      if (selected !== null) setSelected(null);
      return;
    }
    if (!current) {
      const initial = items.find((s) => String(s.session_id) === String(initialSessionId ?? ""));
      // A cached timeline may predate the session the route asks for: wait for the read under way.
      if (!initial && initialSessionId !== null && initialSessionId !== "" && !settled) return;
      setSelected((initial ?? lastHeldSession(items) ?? items[0]).session_id);
    }
  }, [items, current, initialSessionId, selected, setSelected, settled]);
  useEffect(() => {
    if (current && loadedFor.current !== current.session_id) {
      loadedFor.current = current.session_id;
      setDraft(current.note_full ?? "");
    }
    if (!current && items.length === 0) {
      loadedFor.current = null;
      setDraft("");
    }
  }, [current, items.length, loadedFor, setDraft]);

  const dirty = current !== null && draft !== (current.note_full ?? "");
  // The text goes as written: the backend alone measures it. Success is told once the session's
  // timeline has been read again, so that the saved text is what the tab compares with.
  const save = useCommandMutation(({ sessionId, text }: { sessionId: number; text: string }) => sessionsApi.updateSessionNote(sessionId, text, { refreshed: true }), {
    onSuccess: () => toast.success(t("patients.detail.notes.saved")),
    onError: (error) => toast.error(failureText(error, t("patients.detail.notes.error_save"))),
  });
  // Selecting a session shows its saved note at once, in the same render.
  const choose = (id: number) => {
    const chosen = items.find((s) => s.session_id === id);
    setSelected(id);
    if (chosen) {
      loadedFor.current = chosen.session_id;
      setDraft(chosen.note_full ?? "");
    }
  };
  const pick = (id: number) => {
    if (id === selected) return;
    if (dirty) setPending(id);
    else choose(id);
  };

  const withConcepts = current !== null && wide;
  return (
    <div className={withConcepts ? "tv-patient-notes tv-patient-notes--with-concepts" : "tv-patient-notes"}>
      <Card className="tv-patient-notes__picker">
        <h3 className="tv-card__title">{t("patients.detail.notes.sidebar_title")}</h3>
        {items.length === 0 ? (
          <p className="tv-muted">{t("patients.detail.notes.empty")}</p>
        ) : (
          <ul className="tv-patient-notes__sessions">
            {items.map((s) => (
              <li key={s.session_id}>
                <button type="button" aria-pressed={s.session_id === selected} className={s.session_id === selected ? "tv-patient-notes__session is-active" : "tv-patient-notes__session"} onClick={() => pick(s.session_id)}>
                  {formatDate(s.date_start)}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card className="tv-patient-notes__editor">
        <h3 className="tv-card__title">{t("patients.detail.notes.editor_title")}</h3>
        {current ? (
          <>
            <p className="tv-muted" data-testid="notes-selected-date">{formatDate(current.date_start)}</p>
            <Suspense fallback={<Skeleton className="tv-patient-notes__placeholder" data-testid="note-editor-loading" />}>
              {/* One editor per session: its undo history never reaches another session's note. */}
              <SessionNotesEditor key={current.session_id} label={t("patients.detail.notes.editor_title")} value={draft} onChange={setDraft} />
            </Suspense>
            <div className="tv-patient-notes__footer">
              {dirty && <p className="tv-patient-notes__unsaved">{t("patients.detail.notes.unsaved")}</p>}
              <Button disabled={save.isPending || !dirty} onClick={() => save.mutate({ sessionId: current.session_id, text: draft })}>
                {t(save.isPending ? "patients.detail.notes.saving" : "patients.detail.notes.save")}
              </Button>
            </div>
          </>
        ) : (
          <p className="tv-muted">{t("patients.detail.notes.empty")}</p>
        )}
      </Card>
      {withConcepts && <ConceptPanel patientId={String(patientId)} />}
      <ConfirmDialog
        open={pending !== null}
        variant="destructive"
        title={t("patients.detail.notes.discard_confirm.title")}
        description={t("patients.detail.notes.discard_confirm.description")}
        confirmLabel={t("patients.detail.notes.discard_confirm.confirm")}
        cancelLabel={t("patients.detail.notes.discard_confirm.cancel")}
        onConfirm={() => {
          // The chosen session's saved note replaces the dropped edit.
          if (pending !== null) choose(pending);
          setPending(null);
        }}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}
