import { useNavigate, useParams } from "@tanstack/react-router";
import { useCallback, useEffect, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { ArrowLeftIcon } from "../../../components/icons";
import { useNavigationStore } from "../../../stores/navigationStore";
import { PatientCreateWizard } from "../form/PatientCreateWizard";
import { PatientListPage } from "./PatientListPage";

export function PatientsListRoute() {
  const navigate = useNavigate();
  const reset = useCallback(() => {
    useNavigationStore.getState().resetPatientNavigation();
  }, []);
  useEffect(reset, [reset]);
  const onAdd = useCallback(() => void navigate({ to: "/patients/$id", params: { id: "new" } }), [navigate]);
  const onOpen = useCallback((id: number) => void navigate({ to: "/patients/$id", params: { id: String(id) } }), [navigate]);
  // Coming back to the list by focus, without a remount, drops a patient chosen elsewhere too.
  return (
    <div onFocus={reset}>
      <PatientListPage onAdd={onAdd} onOpen={onOpen} />
    </div>
  );
}

// "new" is the creation wizard; any other id is the patient page the router passes in.
export function PatientRoute({ page }: { page: ReactNode }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const params = useParams({ strict: false }) as { id?: string };
  const back = useCallback(() => {
    useNavigationStore.getState().resetPatientNavigation();
    void navigate({ to: "/patients" });
  }, [navigate]);
  return (
    <>
      <Button variant="ghost" size="sm" className="tv-back" onClick={back}>
        <ArrowLeftIcon aria-hidden="true" size={16} />
        {t("patients.back_to_list")}
      </Button>
      {params.id === "new" ? <PatientCreateWizard onClose={back} /> : page}
    </>
  );
}
