import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, CardHeader, CardTitle, EmptyState, formatDate, IconChip, Skeleton, StatTile } from "../../components";
import { personInitials, personName } from "../../components/personName";
import { AlertIcon, BanknoteIcon, CalendarIcon, CheckIcon, CircleIcon, UserIcon, UsersIcon } from "../../components/icons";
import { billingSettingsApi, dashboardApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { DashboardStats, RecentPatient } from "../../ipc/records";
import { DATABASE_UNLOCKED_EVENT } from "../../ipc/events";
import { sessionListSearch } from "../../shared/search";
import { avatarColorForId } from "../../components/names";
import { billingChecklist, countText, EMPTY_STATS, greetingName, localDateText } from "./dashboardModel";
import "./dashboard.css";

// The practitioner's name from the account profile; absent until read or when the read failed.
function usePractitionerName() {
  const profile = useQuery({ queryKey: queryKeys.settings.profile(), queryFn: () => settingsApi.getProfile() });
  return { first: profile.data?.first_name ?? null, last: profile.data?.last_name ?? null };
}

function BillingReadiness() {
  const { t } = useTranslation();
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const settings = useQuery({ queryKey: queryKeys.settings.invoice(), queryFn: () => settingsApi.getInvoiceSettings() });
  const identity = useQuery({ queryKey: queryKeys.settings.practitionerIdentity(), queryFn: () => billingSettingsApi.getPractitionerIdentity(), retry: false });
  if (tariffs.isPending || settings.isPending || identity.isPending) return null;
  if (tariffs.isError || !Array.isArray(tariffs.data)) return null;
  const items = billingChecklist(tariffs.data, settings.isError ? null : settings.data, identity.isError ? null : identity.data);
  if (items.every((item) => item.done)) return null;
  return (
    <Card data-testid="billing-readiness">
      <CardHeader>
        <CardTitle>{t("dashboard.billing_readiness.title")}</CardTitle>
        <p className="tv-card__description">{t("dashboard.billing_readiness.subtitle")}</p>
      </CardHeader>
      <ul className="tv-dashboard__checklist">
        {items.map((item) => (
          <li key={item.key} className="tv-dashboard__check" data-done={item.done} data-testid={`readiness-${item.key}`}>
            {item.done ? (
              <CheckIcon aria-hidden="true" size={18} className="tv-tone--success" />
            ) : (
              <CircleIcon aria-hidden="true" size={18} className="tv-muted" />
            )}
            <span className={item.done ? "tv-dashboard__check-text--done" : "tv-dashboard__check-text"}>
              {t(`dashboard.billing_readiness.${item.key}`)}
            </span>
            {!item.done && (
              <Link to="/settings" search={{ tab: item.tab }} className="tv-link">
                {t("dashboard.billing_readiness.configure")}
              </Link>
            )}
          </li>
        ))}
      </ul>
    </Card>
  );
}

export function Dashboard() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const profile = usePractitionerName();
  const [stats, setStats] = useState<DashboardStats>(EMPTY_STATS);
  const [recent, setRecent] = useState<RecentPatient[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const [nextStats, nextRecent] = await Promise.all([dashboardApi.getStats(), dashboardApi.getRecentPatients(5)]);
      setStats(nextStats ? { ...EMPTY_STATS, ...nextStats } : EMPTY_STATS);
      setRecent(Array.isArray(nextRecent) ? nextRecent : []);
    } catch {
      setError(t("dashboard.error"));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    void load();
    const reload = () => void load();
    window.addEventListener(DATABASE_UNLOCKED_EVENT, reload);
    return () => window.removeEventListener(DATABASE_UNLOCKED_EVENT, reload);
  }, [load]);

  const name = greetingName(profile.first, profile.last);
  const defaults = sessionListSearch({});
  const tiles = [
    { key: "patients", label: t("dashboard.stats.total_patients"), value: stats.total_patients, icon: UsersIcon, danger: false, to: "/patients" as const, search: undefined },
    { key: "sessions", label: t("dashboard.stats.sessions_week"), value: stats.sessions_this_week, icon: CalendarIcon, danger: false, to: "/sessions" as const, search: defaults },
    {
      key: "unpaid",
      label: t("dashboard.stats.unpaid"),
      value: stats.unpaid_sessions,
      icon: BanknoteIcon,
      danger: stats.unpaid_sessions > 0,
      to: "/sessions" as const,
      search: { ...defaults, paymentStatus: "unpaid", dateTo: localDateText(new Date()) },
    },
  ];

  return (
    <section className="tv-page tv-dashboard" data-testid="page-dashboard">
      <Card>
        <h1 className="tv-page-header__title">{name ? t("dashboard.welcome_named", { name }) : t("dashboard.welcome")}</h1>
        <p className="tv-page-header__description">{t("dashboard.subtitle")}</p>
      </Card>

      {error && (
        <Card className="tv-dashboard__error" data-testid="dashboard-error">
          <IconChip tone="danger">
            <AlertIcon size={18} />
          </IconChip>
          <div>
            <p className="tv-dashboard__error-title">{t("dashboard.error")}</p>
            <p className="tv-muted tv-dashboard__error-detail">{error}</p>
          </div>
          <Button size="sm" variant="outline" onClick={() => void load()}>
            {t("dashboard.retry")}
          </Button>
        </Card>
      )}

      <div className="tv-dashboard__tiles">
        {tiles.map((tile) => {
          const Icon = tile.icon;
          const content = (
            <StatTile
              label={tile.label}
              value={countText(tile.value)}
              icon={<Icon aria-hidden="true" size={20} className="tv-dashboard__tile-icon" />}
              tone={tile.danger ? "danger" : "default"}
              loading={loading}
            />
          );
          return loading ? (
            <div key={tile.key} data-testid={`tile-${tile.key}`}>
              {content}
            </div>
          ) : (
            <Link key={tile.key} to={tile.to} search={tile.search} className="tv-dashboard__tile-link" data-testid={`tile-${tile.key}`}>
              {content}
            </Link>
          );
        })}
      </div>

      <BillingReadiness />

      <Card className="tv-dashboard__recent">
        <CardHeader className="tv-dashboard__recent-head">
          <CardTitle>{t("dashboard.recent_patients.title")}</CardTitle>
          <Button size="sm" variant="ghost" onClick={() => void navigate({ to: "/patients" })}>
            {t("dashboard.recent_patients.view_all")}
          </Button>
        </CardHeader>
        {loading ? (
          <div className="tv-dashboard__recent-list" aria-busy="true">
            {[0, 1, 2, 3].map((i) => (
              <Skeleton key={i} className="tv-skeleton--line" />
            ))}
          </div>
        ) : recent.length === 0 ? (
          <EmptyState
            icon={<UserIcon aria-hidden="true" size={20} />}
            title={t("dashboard.recent_patients.empty")}
            description={t("dashboard.recent_patients.empty_description")}
            action={{ label: t("patients.section.add"), onClick: () => void navigate({ to: "/patients/$id", params: { id: "new" } }) }}
          />
        ) : (
          <ul className="tv-dashboard__recent-list">
            {recent.map((patient) => (
              <li key={patient.id}>
                <button
                  type="button"
                  className="tv-dashboard__patient"
                  data-testid="recent-patient"
                  onClick={() => void navigate({ to: "/patients/$id", params: { id: String(patient.id) } })}
                >
                  <span className={`tv-avatar tv-avatar--${avatarColorForId(patient.id)}`} aria-hidden="true">
                    {personInitials(patient)}
                  </span>
                  <span className="tv-dashboard__patient-text">
                    <span className="tv-dashboard__patient-name">{personName(patient)}</span>
                    <span className="tv-muted tv-dashboard__patient-last">
                      {t("dashboard.recent_patients.last_session", { date: formatDate(patient.last_session_date, i18n.language) })}
                    </span>
                  </span>
                  <span aria-hidden="true" className="tv-muted">
                    →
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
    </section>
  );
}
