import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Card, SegmentedChoice, toast } from "../../components";
import { calendarApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { CalendarConflictItem } from "../../ipc/records";
import { eventTime, range, sessionStart } from "./agendaModel";

type Tab = "active" | "ignored";

function sessionWhen(item: CalendarConflictItem, locale: string): string {
  const start = sessionStart(item.session_date_start);
  if (!start) return item.session_date_start;
  const end = new Date(start.getTime() + item.session_duration_min * 60000);
  const date = start.toLocaleDateString(locale, { weekday: "short", day: "numeric", month: "short" });
  return `${date} · ${range(start, end)}`;
}

function eventWhen(item: CalendarConflictItem): string {
  const start = eventTime(item.external_event_dtstart);
  const end = eventTime(item.external_event_dtend);
  return start && end ? range(start, end) : item.external_event_dtstart;
}

// The recorded overlaps of sessions and external events, with Ignore and Restore. Every text of
// the external agenda is rendered as text.
export function ConflictPanel() {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(true);
  const [tab, setTab] = useState<Tab>("active");
  const ignore = useCommandMutation(
    ({ item, ignored }: { item: CalendarConflictItem; ignored: boolean }) => calendarApi.ignoreCalendarConflict(item.session_id, item.external_event_id, ignored),
    { onError: () => toast.error(t("common.error")) },
  );
  const busy = ignore.isPending && ignore.variables ? `${ignore.variables.item.session_id}:${ignore.variables.item.external_event_id}` : null;
  const active = useQuery({ queryKey: queryKeys.calendarConflicts.list(false), queryFn: () => calendarApi.listCalendarConflicts(false) });
  const ignored = useQuery({ queryKey: queryKeys.calendarConflicts.list(true), queryFn: () => calendarApi.listCalendarConflicts(true) });
  if (active.isPending && ignored.isPending) return null;
  const activeList = Array.isArray(active.data) ? active.data : [];
  const ignoredList = Array.isArray(ignored.data) ? ignored.data : [];
  const list = tab === "active" ? activeList : ignoredList;
  const locale = i18n.language.startsWith("en") ? "en-GB" : "fr-FR";

  const toggle = (item: CalendarConflictItem) => ignore.mutate({ item, ignored: tab === "active" });
  const count = (n: number) => (n > 0 ? ` ${n}` : "");

  return (
    <Card className="tv-agenda-conflicts" data-testid="agenda-conflicts">
      <button type="button" className="tv-agenda-conflicts__header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>{t("agenda.conflicts.title")}</span>
        {activeList.length > 0 && <Badge data-testid="agenda-conflicts-badge">{activeList.length}</Badge>}
      </button>
      {open && (
        <div className="tv-agenda-conflicts__body">
          <SegmentedChoice<Tab>
            label={t("agenda.conflicts.title")}
            value={tab}
            onChange={setTab}
            options={[
              { value: "active", label: `${t("agenda.conflicts.tab_active")}${count(activeList.length)}` },
              { value: "ignored", label: `${t("agenda.conflicts.tab_ignored")}${count(ignoredList.length)}` },
            ]}
          />
          {list.length === 0 ? (
            <p className="tv-agenda-conflicts__empty">{t(tab === "active" ? "agenda.conflicts.empty_active" : "agenda.conflicts.empty_ignored")}</p>
          ) : (
            <table className="tv-agenda-conflicts__table">
              <thead>
                <tr>
                  <th>{t("agenda.conflicts.col_session")}</th>
                  <th>{t("agenda.conflicts.col_event")}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {list.map((item) => {
                  const key = `${item.session_id}:${item.external_event_id}`;
                  return (
                    <tr key={key} data-testid="agenda-conflict-row">
                      <td>
                        <div>{item.patient_display_name}</div>
                        <div className="tv-agenda-conflicts__when">{sessionWhen(item, locale)}</div>
                      </td>
                      <td>
                        <div className="tv-agenda-external-summary">{item.external_event_summary}</div>
                        <div className="tv-agenda-conflicts__when">
                          {item.external_event_agenda_name ? `${item.external_event_agenda_name} · ` : ""}
                          {eventWhen(item)}
                        </div>
                      </td>
                      <td>
                        <Button size="sm" variant="outline" disabled={busy === key} onClick={() => toggle(item)}>
                          {t(tab === "active" ? "agenda.conflicts.action_ignore" : "agenda.conflicts.action_restore")}
                        </Button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      )}
    </Card>
  );
}
