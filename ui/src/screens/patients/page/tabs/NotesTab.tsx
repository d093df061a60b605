import { useMutation, useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, ConfirmDialog, formatDate, Skeleton, toast } from "../../../../components";
import { sessionsApi } from "../../../../ipc/groups";
import { queryKeys } from "../../../../ipc/queryKeys";
import { failureText } from "../failureText";
import type { TimelineItem } from "../model";
import { ConceptPanel } from "./ConceptPanel";

const NoteEditor = lazy(() => import("../NoteEditor"));

export interface NotesTabProps {
  patientId: number;
  items: TimelineItem[];
  initialSessionId: number | string | null;
  selected: number | null;
  setSelected: (id: number | null) => void;
  draft: string;
  setDraft: (text: string) => void;
  loadedFor: React.MutableRefObject<number | null>;
}
export function NotesTab({ patientId, items, initialSessionId, selected, setSelected, draft, setDraft, loadedFor }: NotesTabProps) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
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
      setSelected((initial ?? items[0]).session_id);
    }
  }, [items, current, initialSessionId, selected, setSelected]);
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
  const save = useMutation({
    mutationFn: () => sessionsApi.updateSessionNote(current!.session_id, draft),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.patients.timeline(String(patientId)) });
      toast.success(t("patients.detail.notes.saved"));
    },
    onError: (error) => toast.error(failureText(error, t("patients.detail.notes.error_save"))),
  });
  const pick = (id: number) => {
    if (id === selected) return;
    if (dirty) setPending(id);
    else setSelected(id);
  };

  return (
    <div className="tv-patient-notes">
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
              <NoteEditor label={t("patients.detail.notes.editor_title")} value={draft} onChange={setDraft} />
            </Suspense>
            {dirty && <p className="tv-patient-notes__unsaved">{t("patients.detail.notes.unsaved")}</p>}
            <Button disabled={save.isPending || !dirty} onClick={() => save.mutate()}>
              {t(save.isPending ? "patients.detail.notes.saving" : "patients.detail.notes.save")}
            </Button>
          </>
        ) : (
          <p className="tv-muted">{t("patients.detail.notes.empty")}</p>
        )}
      </Card>
      <ConceptPanel patientId={patientId} />
      <ConfirmDialog
        open={pending !== null}
        variant="destructive"
        title={t("patients.detail.notes.discard_confirm.title")}
        description={t("patients.detail.notes.discard_confirm.description")}
        confirmLabel={t("patients.detail.notes.discard_confirm.confirm")}
        cancelLabel={t("patients.detail.notes.discard_confirm.cancel")}
        onConfirm={() => {
          setSelected(pending);
          setPending(null);
        }}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}
