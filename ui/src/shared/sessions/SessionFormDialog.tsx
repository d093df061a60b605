import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { DialogFooter } from "../../components/DialogFooter";
import { FormField } from "../../components/FormField";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/pageBlocks";
import { durationError, patientLabel } from "./model";
import { SessionFormFields } from "./SessionFormFields";
import type { SessionFormState } from "./useSessionForm";
import "./sessions.css";
import { TextInput } from "../../components/TextInput";

export interface SessionFormDialogProps {
  state: SessionFormState;
  paymentMethods: readonly string[];
}

const DROPDOWN_CLOSE_DELAY_MS = 150;

// The booking and editing dialog, with its banner, its agenda warning and the delete confirmation.
export function SessionFormDialog({ state, paymentMethods }: SessionFormDialogProps) {
  const { t } = useTranslation();
  const s = state;
  const editing = s.editingSessionId !== null;
  const closeTimer = useRef<number | undefined>(undefined);
  const chosen = s.form.patientId !== "" ? s.patientsById.get(Number(s.form.patientId)) : undefined;
  const searchText = s.patientSearch.trim() === "" && chosen ? patientLabel(chosen) : s.patientSearch;

  const patientField = (
    <FormField id="session-patient" label={t("sessions.form.patient")} required span={6}>
      {(control) => (
        <div className="tv-session-patient">
          <TextInput
            {...control}
            type="search"
            role="combobox"
            autoComplete="off"
            aria-expanded={s.showPatientDropdown}
            aria-controls="session-patient-options"
            placeholder={t("sessions.form.search_patient")}
            disabled={editing || s.checkingPatientHistory}
            value={searchText}
            onChange={(e) => {
              const text = e.target.value;
              s.setPatientSearch(text);
              s.setShowPatientDropdown(true);
              if (text.trim() === "") s.handleSelectChange("patientId", "");
            }}
            onFocus={() => s.setShowPatientDropdown(true)}
            onBlur={() => {
              window.clearTimeout(closeTimer.current);
              closeTimer.current = window.setTimeout(() => s.setShowPatientDropdown(false), DROPDOWN_CLOSE_DELAY_MS);
            }}
          />
          {s.showPatientDropdown && !editing && (
            <ul id="session-patient-options" role="listbox" className="tv-session-patient__list">
              {s.filteredPatients.length === 0 ? (
                <li className="tv-session-patient__empty">{t("sessions.form.no_results")}</li>
              ) : (
                s.filteredPatients.map((p) => (
                  <li
                    key={p.id}
                    role="option"
                    aria-selected={String(p.id) === s.form.patientId}
                    className="tv-session-patient__option"
                    onMouseDown={(e) => {
                      e.preventDefault();
                      s.handleSelectChange("patientId", String(p.id));
                      s.setPatientSearch(patientLabel(p));
                      s.setShowPatientDropdown(false);
                      void s.checkPatientHistory(String(p.id));
                    }}
                  >
                    {patientLabel(p)}
                  </li>
                ))
              )}
            </ul>
          )}
        </div>
      )}
    </FormField>
  );

  return (
    <>
      <Modal
        open={s.dialogOpen}
        size="lg"
        title={t(editing ? "sessions.edit.title" : "sessions.create.title")}
        onClose={s.handleClose}
        onSubmit={() => void s.handleSubmit()}
        footer={
          <DialogFooter
            cancelLabel={t("common.cancel")}
            confirmLabel={t(s.saving ? "sessions.form.saving" : "sessions.form.submit")}
            confirmType="submit"
            onCancel={s.handleClose}
            submitting={s.saving}
          />
        }
      >
        <div className="tv-session-form" data-testid="session-form">
          {s.formError && <Alert tone="error">{s.formError.includes(".") ? t(s.formError) : s.formError}</Alert>}
          {s.calendarConflicts.length > 0 && (
            <Alert tone="warning" title={t("sessions.form.calendar_conflict_warning")}>
              <ul className="tv-session-form__conflicts" data-testid="session-conflicts">
                {s.calendarConflicts.map((c) => (
                  <li key={c.id}>{c.agenda_name ? `${c.summary} (${c.agenda_name})` : c.summary}</li>
                ))}
              </ul>
              <p className="tv-session-form__hint">{t("sessions.form.calendar_conflict_hint")}</p>
            </Alert>
          )}
          <SessionFormFields
            form={s.form}
            setForm={s.setForm}
            filteredTariffs={s.filteredTariffs}
            paymentMethods={paymentMethods}
            hasCurrentSessionEnded={s.hasCurrentSessionEnded}
            durationError={durationError(s.form.durationMin)}
            handleSelectChange={s.handleSelectChange}
            motiveEditable
            forceNewPatientMotive={s.forceNewPatientMotive}
            checkingPatientHistory={s.checkingPatientHistory}
            selectedTariff={s.selectedTariff}
            patientExpectedCurrency={s.patientExpectedCurrency}
            patientField={patientField}
          />
        </div>
      </Modal>
      <ConfirmDialog
        open={s.confirmDeleteState.open}
        title={t("sessions.delete.title")}
        description={t("sessions.delete.confirm")}
        confirmLabel={t("common.delete")}
        cancelLabel={t("common.cancel")}
        variant="destructive"
        onConfirm={() => void s.handleConfirmDelete()}
        onCancel={s.closeConfirmDelete}
      />
    </>
  );
}
