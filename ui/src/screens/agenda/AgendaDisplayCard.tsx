import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, FormField, FormGrid, Input, toast } from "../../components";
import { settingsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { checkPrefs, DEFAULT_PREFS, draftOf, readPrefs, type AgendaPrefs, type PrefsDraft, type PrefsErrors } from "./agendaModel";
import "./agenda.css";

export const PREFS_KEY = "agenda_display_prefs";

// The agenda's stored display preferences, shared by the page and this card.
export function useAgendaPrefs() {
  return useQuery({ queryKey: queryKeys.settings.agendaDisplay, queryFn: async () => readPrefs(await settingsApi.getAppSetting(PREFS_KEY)) });
}

// The general settings' card of the agenda's hours, weekends and external-event colour.
export function AgendaDisplayCard() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const stored = useAgendaPrefs();
  const [draft, setDraft] = useState<PrefsDraft>(() => draftOf(DEFAULT_PREFS));
  const [errors, setErrors] = useState<PrefsErrors>({});
  // Once the practitioner has changed a field, a reread of the stored values (another window's
  // save, a refetch on focus) leaves the draft alone until it is saved.
  const [edited, setEdited] = useState(false);

  useEffect(() => {
    if (stored.data && !edited) setDraft(draftOf(stored.data));
  }, [stored.data, edited]);

  const set = (patch: Partial<PrefsDraft>) => {
    setDraft((d) => ({ ...d, ...patch }));
    setEdited(true);
    setErrors({});
  };

  const store = useCommandMutation((prefs: AgendaPrefs) => settingsApi.setAppSetting(PREFS_KEY, JSON.stringify(prefs)), {
    onSuccess: (_reply, prefs) => {
      queryClient.setQueryData(queryKeys.settings.agendaDisplay, prefs);
      setEdited(false);
      toast.success(t("agenda.prefs.saved"));
    },
    onError: () => toast.error(t("agenda.prefs.save_error")),
  });
  const saving = store.isPending;
  const save = () => {
    const checked = checkPrefs(draft);
    if ("errors" in checked) {
      setErrors(checked.errors);
      return;
    }
    store.mutate(checked.prefs);
  };

  // Until the stored values are read, what is typed would be overwritten by them.
  const waiting = stored.isPending;
  const error = (field: keyof PrefsErrors) => (errors[field] ? t(errors[field]) : undefined);
  return (
    <section className="tv-settings-section" aria-labelledby="agenda-display-title" data-testid="agenda-display-card">
      <h2 id="agenda-display-title">{t("agenda.prefs.title")}</h2>
      <p className="tv-muted">{t("agenda.prefs.description")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
        noValidate
      >
        <FormGrid>
          <FormField label={t("agenda.prefs.start_hour")} span={2} error={error("startHour")}>
            {(control) => (
              <Input {...control} disabled={waiting} inputMode="numeric" data-testid="agenda-prefs-start" value={draft.startHour} onChange={(e) => set({ startHour: e.target.value })} />
            )}
          </FormField>
          <FormField label={t("agenda.prefs.end_hour")} span={2} error={error("endHour")}>
            {(control) => <Input {...control} disabled={waiting} inputMode="numeric" data-testid="agenda-prefs-end" value={draft.endHour} onChange={(e) => set({ endHour: e.target.value })} />}
          </FormField>
          <FormField label={t("agenda.prefs.external_color")} span={2} error={error("externalEventColor")} help={t("agenda.prefs.external_color_help")}>
            {(control) => (
              <Input {...control} disabled={waiting} data-testid="agenda-prefs-color" value={draft.externalEventColor} onChange={(e) => set({ externalEventColor: e.target.value })} />
            )}
          </FormField>
          <label className="tv-check">
            <input type="checkbox" disabled={waiting} data-testid="agenda-prefs-weekends" checked={draft.showWeekends} onChange={(e) => set({ showWeekends: e.target.checked })} />
            {t("agenda.prefs.show_weekends")}
          </label>
        </FormGrid>
        <div className="tv-agenda-prefs__actions">
          <Button type="submit" disabled={saving || waiting} data-testid="agenda-prefs-save">
            {t("agenda.prefs.save")}
          </Button>
        </div>
      </form>
    </section>
  );
}
