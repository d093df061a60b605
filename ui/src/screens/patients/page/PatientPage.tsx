import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tabs } from "../../../components/Tabs";
import { patientsApi } from "../../../ipc/groups";
import { queryKeys } from "../../../ipc/queryKeys";
import { registerRecordStore } from "../../../stores/lockReset";
import { PATIENT_TOUR, useTour } from "../../../shared/tours";
import { PatientEditDialog } from "../form/PatientEditDialog";
import { HeaderCard } from "./HeaderCard";
import { PatientNotesTab } from "./tabs/NotesTab";
import { OverviewTab } from "./tabs/OverviewTab";
import "./patientPage.css";

// The billing tab brings the invoice prompt and run: it loads when first shown.
const BillingTab = lazy(() => import("./tabs/BillingTab").then((m) => ({ default: m.BillingTab })));
// The e-mail dialog, with the e-mail texts, loads when first opened.
const PatientEmailDialog = lazy(() => import("../../../shared/email/PatientEmailDialog").then((m) => ({ default: m.PatientEmailDialog })));
// The booking form comes with the session screens, when first opened.
const PatientSessionDialog = lazy(() => import("../../../shared/sessions/PatientSessionDialog").then((m) => ({ default: m.PatientSessionDialog })));

export type PatientTab = "overview" | "notes" | "billing";
const TABS: PatientTab[] = ["overview", "notes", "billing"];
export const asTab = (value: unknown): PatientTab => (TABS.includes(value as PatientTab) ? (value as PatientTab) : "overview");

const sessionSearchDefaults = {
  modality: "", status: "", paymentStatus: "", billingStatus: "", emailStatus: "", dateFrom: "", dateTo: "",
  search: "", hasMutuelle: "" as const, hasRemainingMutuelleSlots: "" as const, sortBy: "date" as const, sortOrder: "desc" as const, page: 1,
};

export interface PatientPageProps {
  patientId: number;
  initialTab?: PatientTab;
  initialSessionId?: number | string | null;
}

export function PatientPage({ patientId, initialTab = "overview", initialSessionId = null }: PatientPageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [tab, setTab] = useState<PatientTab>(initialTab);
  const [editing, setEditing] = useState(false);
  const [writing, setWriting] = useState(false);
  const [booking, setBooking] = useState(false);
  // Notes state is the page's own: it survives tab switches, not leaving or locking.
  const [selected, setSelected] = useState<number | null>(null);
  const [draft, setDraft] = useState("");
  const loadedFor = useRef<number | null>(null);
  useEffect(
    () =>
      registerRecordStore(() => {
        setSelected(null);
        setDraft("");
        loadedFor.current = null;
        setEditing(false);
        setWriting(false);
        setBooking(false);
      }),
    [],
  );

  const patient = useQuery({ queryKey: queryKeys.patients.detail(String(patientId)), queryFn: () => patientsApi.get(patientId) });
  // Read anew whenever the page opens: sessions booked or imported elsewhere, and a session the
  // notes route asks for, are then in it.
  const timeline = useQuery({
    queryKey: queryKeys.patients.timeline(String(patientId)),
    queryFn: () => patientsApi.getTimeline(patientId),
    refetchOnMount: "always",
  });
  // Read anew on opening too: a payment marked elsewhere (the list, the bank import) changes the
  // billing tab's figures, and its cards are read anew as well.
  const summary = useQuery({
    queryKey: queryKeys.patientBilling.summary(String(patientId)),
    queryFn: () => patientsApi.getBillingSummary(patientId),
    refetchOnMount: "always",
  });
  const items = timeline.data ?? [];
  const count = items.length;
  const remaining = Number(summary.data?.mutuelle_remaining ?? 0) || 0;

  // The tour waits for the booking form to close: it would cover the form being filled.
  useTour("patient", PATIENT_TOUR, Boolean(patient.data) && !booking);

  const newSession = () => setBooking(true);
  const closeBooking = useCallback(() => setBooking(false), []);
  const openSession = (id: number) => void navigate({ to: "/sessions/$id", params: { id: String(id) }, search: sessionSearchDefaults });

  if (patient.isPending) return <p className="tv-page tv-muted" data-testid="patient-page-loading">{t("patients.form.loading")}</p>;
  const p = patient.data ?? null;

  return (
    <section className="tv-page tv-patient-page" data-testid="patient-page">
      {p && (
        <HeaderCard
          patient={p}
          count={count}
          remaining={remaining}
          onEdit={() => setEditing(true)}
          onWrite={() => setWriting(true)}
          onNewSession={newSession}
        />
      )}
      <Tabs
        label={t("patients.detail.tabs_label")}
        className="tv-patient-page__tabs"
        items={TABS.map((name) => ({ value: name, label: t(`patients.detail.tab.${name}`) }))}
        value={tab}
        onSelect={setTab}
        tabId={(name) => `patient-tab-${name}`}
        panelId={(name) => `patient-tab-panel-${name}`}
      />
      <div role="tabpanel" id={`patient-tab-panel-${tab}`} aria-labelledby={`patient-tab-${tab}`}>
        {tab === "overview" && p && <OverviewTab patient={p} items={items} remaining={remaining} onOpen={openSession} />}
        {tab === "notes" && (
          <PatientNotesTab
            patientId={patientId}
            items={items}
            settled={!timeline.isFetching}
            initialSessionId={initialSessionId}
            selected={selected}
            setSelected={setSelected}
            draft={draft}
            setDraft={setDraft}
            loadedFor={loadedFor}
          />
        )}
        {tab === "billing" && p && (
          <Suspense fallback={null}>
            <BillingTab patient={p} summary={summary} />
          </Suspense>
        )}
      </div>
      {p && editing && <PatientEditDialog patientId={patientId} open={editing} onClose={() => setEditing(false)} onSaved={() => setEditing(false)} />}
      {p && writing && (
        <Suspense fallback={null}>
          <PatientEmailDialog patient={p} onClose={() => setWriting(false)} />
        </Suspense>
      )}
      {booking && (
        <Suspense fallback={null}>
          <PatientSessionDialog patientId={patientId} onClose={closeBooking} />
        </Suspense>
      )}
    </section>
  );
}
