import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Badge, Button, Card, formatDate, toast } from "../../../components";
import { EditIcon, MailIcon, PlusIcon, RefreshIcon } from "../../../components/icons";
import { commandErrorKind, toCommandError } from "../../../ipc/errors";
import { portalApi } from "../../../ipc/groups";
import { queryKeys } from "../../../ipc/queryKeys";
import { useCommandMutation } from "../../../ipc/useCommandMutation";
import { avatarColorForId, initials } from "../../../components/names";
import type { Patient } from "../../../ipc/records";
import { useOnlineService } from "../../../stores/accountStore";
import { grammaticalGender } from "../../../i18n/frenchGrammar";
import { displayName } from "./model";

export function HeaderCard({
  patient, count, remaining, onEdit, onWrite, onNewSession,
}: { patient: Patient; count: number; remaining: number; onEdit: () => void; onWrite: () => void; onNewSession: () => void }) {
  const { t } = useTranslation();
  const name = displayName(patient);
  const online = useOnlineService();
  const space = useQuery({
    queryKey: queryKeys.patientPortal.space(String(patient.id)),
    queryFn: () => portalApi.hasPortalSpace(patient.id),
    enabled: online,
  });
  // The space is opened if need be, then given the appointments: both change what the page shows.
  const sync = useCommandMutation(
    async () => {
      const activated = await portalApi.activatePatient(patient.id);
      await portalApi.pushAppointments(activated.portal_patient_id, patient.id);
    },
    {
      onSuccess: () => toast.success(t("patients.detail.portal_sync_success")),
      onError: (error) => {
        const kind = commandErrorKind(toCommandError(error).raw);
        toast.error(kind === "Unauthorized" ? t("patients.detail.portal_session_expired") : t("patients.detail.portal_sync_error"));
      },
    },
  );
  return (
    <Card className="tv-patient-header" data-tour-id="tour-patient-header" data-testid="patient-header">
      <span className={`tv-avatar tv-avatar--${avatarColorForId(patient.id)}`} aria-hidden="true" data-testid="patient-avatar">
        {initials(patient)}
      </span>
      <div className="tv-patient-header__main">
        <h1 className="tv-patient-header__name">{name}</h1>
        <p className="tv-muted">
          {[patient.email, patient.phone, patient.birth_date ? t("patients.detail.header.born_on", { date: formatDate(patient.birth_date), gender: grammaticalGender(patient) }) : null]
            .filter(Boolean)
            .join(" · ")}
        </p>
        <div className="tv-patient-header__badges">
          <Badge variant="secondary">{t(count > 1 ? "patients.list.status.active" : "patients.list.status.new")}</Badge>
          {remaining > 0 && <Badge variant="outline">{t("patients.detail.header.mutuelle", { count: remaining })}</Badge>}
          <Badge variant="muted">{t("patients.detail.header.session_count", { count })}</Badge>
          {space.data !== undefined && (
            <Badge variant="outline" data-testid="portal-chip">
              {t(space.data ? "patients.detail.portal.space_created" : "patients.detail.portal.no_space")}
            </Badge>
          )}
        </div>
      </div>
      <div className="tv-patient-header__actions">
        <Button variant="outline" onClick={onEdit}>
          <EditIcon aria-hidden="true" size={16} />
          {t("patients.detail.edit_button")}
        </Button>
        <Button variant="outline" onClick={onWrite}>
          <MailIcon aria-hidden="true" size={16} />
          {t("patients.detail.header.write")}
        </Button>
        <Button
          variant="outline"
          data-testid="patient-portal-sync"
          disabled={!online || sync.isPending || !patient.email}
          title={online ? undefined : t("account.offline")}
          onClick={() => sync.mutate()}
        >
          <RefreshIcon aria-hidden="true" size={16} />
          {t(sync.isPending ? "patients.detail.header.portal_syncing" : "patients.detail.header.portal")}
        </Button>
        <Button data-tour-id="tour-patient-create" onClick={onNewSession}>
          <PlusIcon aria-hidden="true" size={16} />
          {t("patients.detail.header.new_session")}
        </Button>
      </div>
    </Card>
  );
}
