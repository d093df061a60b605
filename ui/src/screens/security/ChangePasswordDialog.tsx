import { useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { Modal } from "../../components/Modal";
import { toast } from "../../components/toast";
import { invoke } from "../../ipc/commands";
import { rejectionText } from "../../ipc/bridge";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { MIN_PASSWORD_LENGTH } from "../../components/password";
import { PasswordField } from "../../components/PasswordField";
import { PasswordStrengthMeter } from "../../components/PasswordStrengthMeter";

type PasswordInput = "current" | "next" | "confirm";
// A refusal, under the field it is about; a failure of no field in particular under the form.
interface Refusal {
  field: PasswordInput | null;
  text: string;
}

export function ChangePasswordDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const noteId = useId();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setRefusal] = useState<Refusal | null>(null);
  const setError = (text: string | null, field: PasswordInput | null = null) => setRefusal(text === null ? null : { field, text });
  const change = useCommandMutation(
    (passwords: { currentPassword: string; newPassword: string }) => invoke("change_master_password", passwords),
    {
      onSuccess: () => {
        toast.success(t("db.password_change.success"));
        clear();
        onClose();
      },
      onError: (reason) => {
        const text = rejectionText(reason).toLowerCase();
        if (text.includes("invalid current password")) setError(t("db.password_change.invalid_current"), "current");
        else setError(t("db.password_change.error"));
      },
    },
  );
  const saving = change.isPending;

  const clear = () => {
    setCurrent("");
    setNext("");
    setConfirm("");
    setError(null);
  };
  const close = () => {
    if (saving) return;
    clear();
    onClose();
  };

  const submit = () => {
    if (saving) return;
    setError(null);
    if (next.length < MIN_PASSWORD_LENGTH) return setError(t("db.unlock.min_length", { min: MIN_PASSWORD_LENGTH }), "next");
    if (next === current) return setError(t("db.password_change.same_as_current"), "next");
    if (next !== confirm) return setError(t("db.unlock.mismatch"), "confirm");
    change.mutate({ currentPassword: current, newPassword: next });
  };

  const refused = (field: PasswordInput) =>
    error?.field === field ? { "aria-invalid": true as const, "aria-describedby": noteId } : {};
  const note = (field: PasswordInput | null) =>
    error && error.field === field ? (
      <p id={field ? noteId : undefined} className={field ? "tv-field__error" : "tv-error"} role="alert">
        {error.text}
      </p>
    ) : null;

  return (
    <Modal
      open={open}
      onClose={close}
      title={t("db.password_change.title")}
      description={t("db.password_change.description")}
      onSubmit={submit}
      footer={
        <footer className="tv-dialog-footer">
          <Button variant="outline" onClick={close} disabled={saving}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" disabled={saving} aria-busy={saving || undefined}>
            {saving && <Spinner />}
            {t("common.save")}
          </Button>
        </footer>
      }
    >
      <PasswordField label={t("db.password_change.current_label")} value={current} onValueChange={setCurrent} {...refused("current")} />
      {note("current")}
      <PasswordField label={t("db.password_change.new_label")} value={next} onValueChange={setNext} {...refused("next")} />
      {error?.field !== "next" && next.length > 0 && next.length < MIN_PASSWORD_LENGTH && (
        <p className="tv-error tv-hint">{t("security.password.min_length", { count: MIN_PASSWORD_LENGTH })}</p>
      )}
      {note("next")}
      <PasswordStrengthMeter password={next} />
      <PasswordField label={t("db.password_change.confirm_label")} value={confirm} onValueChange={setConfirm} {...refused("confirm")} />
      {note("confirm")}
      {note(null)}
    </Modal>
  );
}
