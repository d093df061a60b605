import { useNavigate, useParams, useSearch } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components";
import { ArrowLeftIcon } from "../../../components/icons";
import { useNavigationStore } from "../../../stores";
import { asTab, PatientPage } from "./PatientPage";

export { PatientPage } from "./PatientPage";

const patientIdOf = (raw: string | undefined) => (raw && /^[1-9]\d*$/.test(raw) ? Number(raw) : null);

function BackToList() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <Button
      variant="ghost"
      size="sm"
      className="tv-back"
      onClick={() => {
        useNavigationStore.getState().resetPatientNavigation();
        void navigate({ to: "/patients" });
      }}
    >
      <ArrowLeftIcon aria-hidden="true" size={16} />
      {t("patients.back_to_list")}
    </Button>
  );
}

// "/patients/$id" (inside the list's route frame, which has the back button): the tab and session
// to open come from the shell's patient navigation.
export function PatientPageRoute() {
  const { id } = useParams({ strict: false }) as { id?: string };
  const patientId = patientIdOf(id);
  const initialTab = useNavigationStore((s) => s.initialPatientTab);
  const initialSession = useNavigationStore((s) => s.initialPatientSessionId);
  if (patientId === null) return <p className="tv-page" data-testid="not-found">Not Found</p>;
  return <PatientPage key={patientId} patientId={patientId} initialTab={asTab(initialTab)} initialSessionId={initialSession} />;
}

// "/patients/$id/notes?sessionId=": opens the page on the notes tab, on that session when it is the patient's.
export function PatientNotesPageRoute() {
  const { id } = useParams({ strict: false }) as { id?: string };
  const search = useSearch({ strict: false }) as { sessionId?: string };
  const patientId = patientIdOf(id);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (patientId === null) return;
    const nav = useNavigationStore.getState();
    nav.setSelectedPatientId(patientId);
    nav.setPatientView("edit");
    nav.setInitialPatientTab("notes");
    if (search.sessionId) nav.setInitialPatientSessionId(search.sessionId);
    setReady(true);
  }, [patientId, search.sessionId]);
  if (patientId === null) return <p className="tv-page" data-testid="not-found">Not Found</p>;
  if (!ready) return null;
  return (
    <>
      <BackToList />
      <PatientPage key={patientId} patientId={patientId} initialTab="notes" initialSessionId={search.sessionId ?? null} />
    </>
  );
}
