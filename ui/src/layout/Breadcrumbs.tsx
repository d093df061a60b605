import { useQuery } from "@tanstack/react-query";
import { Link, useLocation, useSearch } from "@tanstack/react-router";
import { Fragment } from "react";
import { useTranslation } from "react-i18next";
import { patientsApi, sessionsApi } from "../ipc/groups";
import type { PatientNames } from "../ipc/records";
import { queryKeys } from "../ipc/queryKeys";
import { formatDateMedium, MISSING } from "../components/format";
import { personName } from "../components/personName";

const LABELS: Record<string, string> = {
  "": "sidebar.dashboard",
  patients: "sidebar.patients",
  sessions: "sidebar.sessions",
  settings: "sidebar.settings",
  "billing-tracking": "sidebar.billing_tracking",
  "activity-tracking": "sidebar.stats",
  agenda: "sidebar.agenda",
  search: "search.results.title",
  notes: "patients.tabs.notes",
  new: "shell.breadcrumb.create_new",
};

export function patientDisplayName(p: PatientNames | null | undefined, lastFirst = false): string {
  return personName(p, lastFirst ? "last_first" : "first_last");
}

function PatientCrumb({ id }: { id: string }) {
  const { t } = useTranslation();
  const q = useQuery({ queryKey: queryKeys.patients.detail(id), queryFn: () => patientsApi.get(id) });
  if (q.isPending) return <span className="tv-skeleton" aria-label={t("shell.breadcrumb.loading")} />;
  return <>{patientDisplayName(q.data) || "—"}</>;
}

function SessionCrumb({ id }: { id: string }) {
  const { t, i18n } = useTranslation();
  const q = useQuery({
    queryKey: queryKeys.sessions.detail(id),
    queryFn: async () => {
      const session = await sessionsApi.get(id);
      const patient = session?.patient_id != null ? await patientsApi.get(session.patient_id).catch(() => null) : null;
      return { session, patient };
    },
  });
  if (q.isPending) return <span className="tv-skeleton" aria-label={t("shell.breadcrumb.loading")} />;
  // The shared reader also knows the stored session form ("2026-03-02T10h00").
  const date = formatDateMedium(q.data?.session?.date_start, i18n.language);
  if (date === MISSING) return <>—</>;
  const patient = patientDisplayName(q.data?.patient);
  return <>{patient ? t("shell.breadcrumb.session", { date, patient }) : t("shell.breadcrumb.session_date_only", { date })}</>;
}

export function Breadcrumbs() {
  const { t } = useTranslation();
  const pathname = useLocation({ select: (l) => l.pathname });
  const search = useSearch({ strict: false });
  const parts = pathname.split("/").filter(Boolean);
  const crumbs = parts.map((part, i) => {
    const href = "/" + parts.slice(0, i + 1).join("/");
    const before = parts[i - 1];
    let label: React.ReactNode = part;
    if (Object.prototype.hasOwnProperty.call(LABELS, part)) label = t(LABELS[part]);
    else if (before === "patients") label = <PatientCrumb id={part} />;
    else if (before === "sessions" && /^\d+$/.test(part)) label = <SessionCrumb id={part} />;
    return { href, label };
  });
  const all = [{ href: "/", label: t("sidebar.dashboard") as React.ReactNode }, ...crumbs];
  return (
    <nav aria-label="Breadcrumb" className="tv-breadcrumbs" data-testid="breadcrumbs">
      <ol>
        {all.map((crumb, i) => (
          <Fragment key={crumb.href + i}>
            {i > 0 && (
              <li aria-hidden="true" className="tv-breadcrumbs__sep">
                /
              </li>
            )}
            <li>
              {i === all.length - 1 ? (
                <span className="tv-breadcrumbs__current" aria-current="page">
                  {crumb.label}
                </span>
              ) : (
                <Link to={crumb.href} activeOptions={{ exact: true, includeSearch: false }} search={(crumb.href === "/sessions" ? search : undefined) as never}>
                  {crumb.label}
                </Link>
              )}
            </li>
          </Fragment>
        ))}
      </ol>
    </nav>
  );
}
