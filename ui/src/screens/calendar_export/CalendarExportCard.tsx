import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Input, toast } from "../../components";
import { CheckIcon, CopyIcon, RefreshIcon } from "../../components/icons";
import { calendarExportApi } from "../../ipc/groups";
import type { CalendarExportStatus } from "../../ipc/records";
import { useOnlineService } from "../../stores/accountStore";
import "./calendarExport.css";

export const LAST_SYNC_KEY = "calendar_export_last_sync";
export const COOLDOWN_MS = 300 * 1000;
const COPIED_MS = 2000;

// Whole seconds left before the next manual push, from the stored time of the last one.
export function cooldownSeconds(now: number = Date.now()): number {
  const stored = window.localStorage.getItem(LAST_SYNC_KEY);
  if (stored === null) return 0;
  const last = Number(stored);
  if (!Number.isFinite(last)) return 0;
  const remaining = last + COOLDOWN_MS - now;
  return remaining > 0 ? Math.ceil(remaining / 1000) : 0;
}

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : null);

// The private calendar feed: the switch, the address with its copy button and the manual push.
export function CalendarExportCard() {
  const { t } = useTranslation();
  const online = useOnlineService();
  const [status, setStatus] = useState<CalendarExportStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [toggling, setToggling] = useState(false);
  const [pushing, setPushing] = useState(false);
  const [copied, setCopied] = useState(false);
  const [cooldown, setCooldown] = useState(() => cooldownSeconds());

  useEffect(() => {
    let alive = true;
    calendarExportApi
      .getStatus()
      .then((s) => alive && setStatus(s))
      .catch(() => {})
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (cooldown <= 0) return;
    const timer = window.setTimeout(() => setCooldown(cooldownSeconds()), 1000);
    return () => window.clearTimeout(timer);
  }, [cooldown]);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);

  const toggle = useCallback(async () => {
    if (!status || toggling) return;
    setToggling(true);
    try {
      const next = await calendarExportApi.setEnabled(!status.enabled);
      setStatus(next);
      toast.success(t(next.enabled ? "settings.general.calendar_export.enabled_toast" : "settings.general.calendar_export.disabled_toast"));
    } catch (error) {
      toast.error(messageOf(error) ?? t("common.error"));
    } finally {
      setToggling(false);
    }
  }, [status, toggling, t]);

  const push = useCallback(async () => {
    if (pushing || cooldown > 0) return;
    setPushing(true);
    try {
      await calendarExportApi.triggerNow();
      window.localStorage.setItem(LAST_SYNC_KEY, String(Date.now()));
      setCooldown(cooldownSeconds());
      toast.success(t("settings.general.calendar_export.sync_success"));
    } catch (error) {
      toast.error(messageOf(error) ?? t("common.error"));
    } finally {
      setPushing(false);
    }
  }, [pushing, cooldown, t]);

  const copy = useCallback(async () => {
    if (!status?.ical_url) return;
    try {
      await navigator.clipboard.writeText(status.ical_url);
      setCopied(true);
    } catch {
      toast.error(t("common.error"));
    }
  }, [status, t]);

  if (loading) return null;
  // The feed is published by the online service: a build without one offers no switch to turn.
  const enabled = online && status?.enabled === true;
  return (
    <section className="tv-settings-section" aria-labelledby="calendar-export-title" data-testid="calendar-export-card">
      <h2 id="calendar-export-title">{t("settings.general.calendar_export.section_title")}</h2>
      <p className="tv-muted">{t("settings.general.calendar_export.section_description")}</p>
      <h3>{t("settings.general.calendar_export.title")}</h3>
      <p className="tv-muted">{t("settings.general.calendar_export.description")}</p>
      <div className="tv-calendar-export__row">
        <button
          type="button"
          role="switch"
          aria-checked={enabled}
          aria-labelledby="calendar-export-toggle-label"
          className="tv-switch"
          data-testid="calendar-export-switch"
          disabled={!online || toggling}
          title={online ? undefined : t("account.offline")}
          onClick={() => void toggle()}
        >
          <span className="tv-switch__thumb" />
        </button>
        <span id="calendar-export-toggle-label">
          {t(enabled ? "settings.general.calendar_export.toggle_on" : "settings.general.calendar_export.toggle_off")}
        </span>
      </div>
      {!online && (
        <p className="tv-muted" data-testid="calendar-export-offline">
          {t("account.offline")}
        </p>
      )}
      {enabled && (
        <Button variant="outline" data-testid="calendar-export-push" disabled={pushing || cooldown > 0} onClick={() => void push()}>
          <RefreshIcon size={14} className={pushing ? "tv-spin" : undefined} />
          {cooldown > 0 ? t("settings.general.calendar_export.sync_cooldown", { secs: cooldown }) : t("settings.general.calendar_export.sync_now")}
        </Button>
      )}
      {enabled && status?.ical_url && (
        <div className="tv-calendar-export__url">
          <label className="tv-field-label" htmlFor="calendar-export-url">
            {t("settings.general.calendar_export.ical_url_label")}
          </label>
          <div className="tv-calendar-export__row">
            <Input
              id="calendar-export-url"
              className="tv-calendar-export__address"
              data-testid="calendar-export-url"
              readOnly
              value={status.ical_url}
              onFocus={(e) => e.currentTarget.select()}
            />
            <Button variant="ghost" size="icon" title={t("common.copy")} aria-label={t("common.copy")} data-testid="calendar-export-copy" onClick={() => void copy()}>
              {copied ? <CheckIcon size={14} data-testid="calendar-export-copied" /> : <CopyIcon size={14} />}
            </Button>
          </div>
          <p className="tv-muted">{t("settings.general.calendar_export.ical_url_hint")}</p>
        </div>
      )}
    </section>
  );
}
