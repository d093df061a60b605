import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, DialogFooter, FormField, Input, maxAmount, Modal, MoneyInput, Spinner } from "../../components";
import type { CreateTariffInput } from "../../ipc/records";
import {
  checkSubmission,
  convertCurrency,
  CURRENCIES,
  exceedsMax,
  formChanged,
  TARIFF_LIMITS,
  type TariffCurrency,
  type TariffFormValues,
  type TariffLocks,
} from "../../shared/tariffs/tariffModel";
import { Select } from "../../components/TextInput";

export interface TariffFormDialogProps {
  open: boolean;
  editing: boolean;
  initial: TariffFormValues;
  locks: TariffLocks;
  saving: boolean;
  serverError: string | null;
  onSubmit: (input: CreateTariffInput) => void;
  onClose: () => void;
}

export function TariffFormDialog({ open, editing, initial, locks, saving, serverError, onSubmit, onClose }: TariffFormDialogProps) {
  const { t } = useTranslation();
  const [values, setValues] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const [discarding, setDiscarding] = useState(false);
  // What is wrong with the amount as typed ("abc", "-10"), shown beside it.
  const [typedProblem, setTypedProblem] = useState<string | null>(null);
  // A new tariff starts at 0: that is said once the amount was typed or the form submitted.
  const [amountChecked, setAmountChecked] = useState(false);

  useEffect(() => {
    if (open) {
      setValues(initial);
      setError(null);
      setDiscarding(false);
      setTypedProblem(null);
      setAmountChecked(false);
    }
  }, [open, initial]);

  const maxError = (amountMinor: number, currency: TariffCurrency) =>
    exceedsMax(amountMinor, currency) ? t("tariffs.form.validation.max_amount", { max: maxAmount(currency), currency }) : null;

  const set = (patch: Partial<TariffFormValues>) => setValues((v) => ({ ...v, ...patch }));
  const changeAmount = (amountMinor: number) => {
    set({ amountMinor });
    setAmountChecked(true);
    setError(maxError(amountMinor, values.currency));
  };
  const changeCurrency = (currency: TariffCurrency) => {
    const amountMinor = convertCurrency(values.amountMinor, values.currency, currency);
    set({ currency, amountMinor });
    setError(maxError(amountMinor, currency));
  };

  // A session tariff of 0 bills nothing: only a cancellation tariff may be free.
  const zero = values.amountMinor <= 0 && !values.isCancellation;
  const amountError = typedProblem ? t(typedProblem) : zero && amountChecked ? t("tariffs.form.validation.amount_zero") : null;

  const submit = () => {
    setError(null);
    setAmountChecked(true);
    if (typedProblem || zero) return;
    const checked = checkSubmission(values, initial, locks);
    if ("error" in checked) {
      setError(
        checked.error === "invalid"
          ? t("tariffs.form.validation.invalid")
          : t("tariffs.form.validation.max_amount", { max: maxAmount(values.currency), currency: values.currency }),
      );
      return;
    }
    onSubmit(checked.input);
  };

  const requestClose = () => {
    if (saving) return;
    if (formChanged(values, initial)) setDiscarding(true);
    else onClose();
  };

  const shownError = error ?? serverError;
  return (
    <>
      <Modal
        open={open && !discarding}
        title={t(editing ? "tariffs.form.edit_title" : "tariffs.form.create_title")}
        onClose={requestClose}
        onSubmit={submit}
        footer={
          <DialogFooter>
            <Button variant="outline" onClick={requestClose} disabled={saving}>
              {t("common.cancel")}
            </Button>
            <Button type="submit" disabled={saving} aria-busy={saving || undefined}>
              {saving && <Spinner />}
              {t(saving ? "tariffs.form.saving" : "tariffs.form.submit")}
            </Button>
          </DialogFooter>
        }
      >
        <div className="tv-tariff-form" data-testid="tariff-form">
          <FormField label={t("tariffs.form.label")}>
            {(control) => (
              <Input
                {...control}
                value={values.label}
                maxLength={TARIFF_LIMITS.label}
                disabled={locks.used}
                onChange={(e) => set({ label: e.target.value })}
              />
            )}
          </FormField>
          <FormField label={t("tariffs.form.invoice_label")} help={t("tariffs.form.invoice_label_hint")}>
            {(control) => (
              <Input
                {...control}
                value={values.invoiceLabel}
                maxLength={TARIFF_LIMITS.invoiceLabel}
                placeholder={t("tariffs.form.invoice_label_placeholder")}
                onChange={(e) => set({ invoiceLabel: e.target.value })}
              />
            )}
          </FormField>
          <div className="tv-tariff-form__row">
            <FormField label={t("tariffs.form.currency")}>
              {(control) => (
                <Select
                  {...control}
                  value={values.currency}
                  disabled={locks.builtIn}
                  onChange={(e) => changeCurrency(e.target.value as TariffCurrency)}
                >
                  {CURRENCIES.map((code) => (
                    <option key={code} value={code}>
                      {code}
                    </option>
                  ))}
                </Select>
              )}
            </FormField>
            <FormField label={t("tariffs.form.amount")} error={amountError ?? undefined}>
              {(control) => (
                <MoneyInput
                  {...control}
                  data-testid="tariff-amount"
                  valueMinor={values.amountMinor}
                  currency={values.currency}
                  disabled={locks.builtIn}
                  onChangeMinor={changeAmount}
                  onProblem={setTypedProblem}
                />
              )}
            </FormField>
          </div>
          <div className="tv-tariff-form__checks">
            <label className="tv-check">
              <input type="checkbox" checked={values.isActive} disabled={locks.builtIn} onChange={(e) => set({ isActive: e.target.checked })} />
              {t("tariffs.form.active")}
            </label>
            <label className="tv-check">
              <input
                type="checkbox"
                checked={values.isCancellation}
                disabled={locks.builtIn || locks.used}
                onChange={(e) => set({ isCancellation: e.target.checked })}
              />
              {t("tariffs.form.is_cancellation")}
            </label>
            <label className="tv-check">
              <input type="checkbox" checked={values.isDefault} onChange={(e) => set({ isDefault: e.target.checked })} />
              {t("tariffs.form.is_default")}
            </label>
          </div>
          {shownError && (
            <p role="alert" className="tv-field__error" data-testid="tariff-form-error">
              {shownError}
            </p>
          )}
        </div>
      </Modal>
      <ConfirmDialog
        open={open && discarding}
        variant="destructive"
        title={t("tariffs.form.discard.title")}
        description={t("tariffs.form.discard.description")}
        confirmLabel={t("tariffs.form.discard.confirm")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => {
          setDiscarding(false);
          onClose();
        }}
        onCancel={() => setDiscarding(false)}
      />
    </>
  );
}
