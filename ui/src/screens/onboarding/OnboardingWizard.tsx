import { useQuery } from "@tanstack/react-query";
import { cloneElement, useEffect, useId, useRef, useState, type ReactElement, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { useStepFocus } from "../../components/focus";
import { Modal } from "../../components/Modal";
import { IconChip } from "../../components/pageBlocks";
import { toast } from "../../components/toast";
import { LanguageChoice } from "../../components/LanguageSettings";
import { onboardingApi, recoveryApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { useInvoiceSettings } from "../../shared/invoices/useInvoiceSettings";
import { accountNumberField } from "../../shared/invoices/accountNumberField";
import { PasswordField } from "../../components/PasswordField";
import { useCopyFlag } from "../../components/useCopyFlag";
import {
  createdTariffId,
  CURRENCIES,
  currencyMax,
  moveStep,
  tariffAmount,
  tariffInput,
  WIZARD_STEPS,
  type Currency,
  type PendingTariff,
} from "./steps";
import { Select, TextInput } from "../../components/TextInput";

const RECOVERY_STATUS_REUSE_MS = 5 * 60_000;
const TEXT_MAX = 100;

interface Identity {
  civility: string;
  displayName: string;
  professionalTitle: string;
  structureName: string;
}

// The tariff this showing of the wizard stands on: the default tariff already on record, or the one
// it made. It is made once and updated afterwards, so Next, Previous, Next never hits the
// duplicate-tariff rule, and a second run of the wizard edits the default instead of adding one.
interface SavedTariff {
  id: number | null;
  sent: string;
  invoiceLabel: string | null;
}

export function OnboardingWizard({ onComplete }: { onComplete: () => void }) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(0);
  const [tariff, setTariff] = useState<PendingTariff>(() => ({ label: t("onboarding.tariff_label.default"), amount: "60", currency: "EUR" }));
  const savedTariff = useRef<SavedTariff | null>(null);
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const existingDefault = tariffs.data?.find((x) => x.is_default && x.is_active && !x.is_cancellation) ?? null;
  const [showsExisting, setShowsExisting] = useState(false);
  useEffect(() => {
    if (!existingDefault || savedTariff.current) return;
    const currency = (CURRENCIES as readonly string[]).includes(existingDefault.currency) ? (existingDefault.currency as Currency) : "EUR";
    const shown: PendingTariff = { label: existingDefault.label, amount: String(existingDefault.amount), currency };
    setTariff(shown);
    setShowsExisting(true);
    savedTariff.current = { id: existingDefault.id, sent: JSON.stringify(tariffInput(shown, existingDefault.amount)), invoiceLabel: existingDefault.invoice_label };
  }, [existingDefault]);
  const [identity, setIdentity] = useState<Identity>({ civility: "none", displayName: "", professionalTitle: "", structureName: "" });
  const [recoveryConfirmed, setRecoveryConfirmed] = useState(false);
  const [recoveryCode, setRecoveryCode] = useState<string | null>(null);

  const recovery = useQuery({
    queryKey: queryKeys.security.recoveryStatus,
    queryFn: () => recoveryApi.getRecoveryStatus(),
    staleTime: RECOVERY_STATUS_REUSE_MS,
  });
  const context = { hasRecoveryCode: recovery.data?.has_recovery_code === true };

  const invoiceSettings = useInvoiceSettings();
  const loadedSettings = invoiceSettings.query.data;
  useEffect(() => {
    if (!loadedSettings) return;
    setIdentity({
      civility: typeof loadedSettings.civility === "string" ? loadedSettings.civility : "none",
      displayName: loadedSettings.display_name ?? "",
      professionalTitle: loadedSettings.professional_title ?? "",
      structureName: loadedSettings.structure_name ?? "",
    });
  }, [loadedSettings]);
  const profile = useQuery({
    queryKey: queryKeys.settings.profile(),
    queryFn: () => settingsApi.getProfile(),
  });

  const step = WIZARD_STEPS[index];
  // A re-run meets the default tariff already made: the step edits it rather than creating one.
  const editsTariff = step.id === "tariff" && existingDefault !== null;
  const titleKey = editsTariff ? "onboarding.tariff_edit.title" : step.titleKey;
  const subtitleKey = editsTariff ? "onboarding.tariff_edit.description" : step.subtitleKey;
  const stepRef = useStepFocus<HTMLDivElement>(index);
  const last = index === WIZARD_STEPS.length - 1;
  const amount = tariffAmount(tariff);

  let valid = true;
  if (step.id === "recovery") valid = recoveryCode !== null && recoveryConfirmed;
  if (step.id === "billing_identity") valid = identity.displayName.trim() !== "";
  // Until the catalogue is read, the step cannot tell an existing default from none.
  if (step.id === "tariff") valid = tariff.label.trim() !== "" && amount !== null && !tariffs.isPending;

  // Saved through the settings accessor, which shows its own notice; a failure does not stop the wizard.
  const saveIdentity = async () => {
    const loaded = invoiceSettings.settings;
    if (!loaded) return;
    await invoiceSettings.save({
      ...loaded,
      civility: identity.civility,
      display_name: identity.displayName.trim(),
      professional_title: identity.professionalTitle.trim(),
      structure_name: identity.structureName.trim(),
    });
  };

  const saveTariff = async () => {
    if (amount === null) return;
    const input = tariffInput(tariff, amount);
    const sent = JSON.stringify(input);
    const saved = savedTariff.current;
    if (saved) {
      if (saved.sent === sent) return;
      if (saved.id === null) throw new Error("tariff id unknown");
      await tariffsApi.update({ ...input, invoice_label: saved.invoiceLabel, id: saved.id });
      savedTariff.current = { ...saved, sent };
    } else {
      const answer = await tariffsApi.create(input);
      savedTariff.current = { id: createdTariffId(answer), sent, invoiceLabel: null };
    }
  };

  // A step's own save, then the next step, or the end of the wizard.
  const advance = useCommandMutation(
    async () => {
      if (step.id === "billing_identity") await saveIdentity();
      if (step.id === "tariff") await saveTariff();
      if (last) await onboardingApi.markComplete();
    },
    {
      onSuccess: () => {
        if (last) onComplete();
        else setIndex(moveStep(index, 1, context));
      },
      onError: () => toast.error(t("common.error")),
    },
  );
  const busy = advance.isPending;
  const next = () => {
    if (!busy && valid) advance.mutate();
  };

  return (
    // Enter in a field submits the step, as Next does.
    <Modal open title={t(titleKey)} onClose={() => {}} hideClose hideTitle size="lg" onSubmit={next}>
      <div className="tv-wizard" data-step={step.id} data-testid="onboarding-wizard" ref={stepRef}>
        <div className="tv-wizard__progress" aria-hidden="true">
          {WIZARD_STEPS.map((s, i) => (
            <span key={s.id} className="tv-wizard__segment" data-filled={i <= index} />
          ))}
        </div>
        <div className={step.id === "done" ? "tv-wizard__head tv-center" : "tv-wizard__head"}>
          <IconChip size="lg">
            <step.icon size={26} />
          </IconChip>
          <h2 className="tv-wizard__title">{t(titleKey)}</h2>
          {subtitleKey && <p className="tv-muted">{t(subtitleKey)}</p>}
        </div>
        <div className="tv-wizard__content">
          {step.id === "welcome" && <LanguageChoice announce={false} />}
          {step.id === "recovery" && (
            <RecoveryStep
              code={recoveryCode}
              confirmed={recoveryConfirmed}
              onCode={setRecoveryCode}
              onConfirmed={setRecoveryConfirmed}
            />
          )}
          {step.id === "billing_identity" && (
            <IdentityStep identity={identity} onChange={setIdentity} siren={profile.data?.siren} rpps={profile.data?.rpps} />
          )}
          {step.id === "tariff" && <TariffStep tariff={tariff} onChange={setTariff} existing={showsExisting} />}
        </div>
        <footer className="tv-wizard__footer">
          <div>
            {index > 0 && (
              <Button variant="outline" disabled={busy} onClick={() => setIndex(moveStep(index, -1, context))}>
                {t("onboarding.prev")}
              </Button>
            )}
          </div>
          <div className="tv-row">
            {step.skippable && (
              <Button variant="link" disabled={busy} onClick={() => setIndex(moveStep(index, 1, context))}>
                {t("onboarding.skip")}
              </Button>
            )}
            <Button type="submit" disabled={busy || !valid} aria-busy={busy || undefined} data-testid="onboarding-next">
              {busy && <Spinner />}
              {t(last ? "onboarding.start" : "onboarding.next")}
            </Button>
          </div>
        </footer>
      </div>
    </Modal>
  );
}

function RecoveryStep({
  code,
  confirmed,
  onCode,
  onConfirmed,
}: {
  code: string | null;
  confirmed: boolean;
  onCode: (code: string) => void;
  onConfirmed: (confirmed: boolean) => void;
}) {
  const { t } = useTranslation();
  const [password, setPassword] = useState("");
  const [copied, copy] = useCopyFlag();
  const generation = useCommandMutation((current: string) => recoveryApi.generateRecoveryCode(current), {
    onSuccess: (answer) => {
      setPassword("");
      onCode(String(answer));
    },
  });
  const running = generation.isPending;
  const failed = generation.isError;
  const generate = () => {
    if (!running && password.trim() !== "") generation.mutate(password);
  };

  if (code !== null) {
    return (
      <div className="tv-stack">
        <p className="tv-recovery-code" data-testid="onboarding-recovery-code">
          {code}
        </p>
        <Button variant="outline" onClick={() => copy(code)}>
          {t(copied ? "common.copied" : "common.copy")}
        </Button>
        <label className="tv-check">
          <input type="checkbox" checked={confirmed} onChange={(e) => onConfirmed(e.target.checked)} />
          {t("onboarding.recovery.confirm")}
        </label>
      </div>
    );
  }
  return (
    <div className="tv-stack">
      <PasswordField
        label={t("onboarding.recovery.password_label")}
        value={password}
        onValueChange={setPassword}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void generate();
          }
        }}
      />
      <Button disabled={running || password.trim() === ""} onClick={generate} data-testid="onboarding-generate">
        {t(running ? "onboarding.recovery.generating" : "onboarding.recovery.generate_btn")}
      </Button>
      {failed && (
        <p className="tv-error" role="alert">
          {t("onboarding.recovery.error")}
        </p>
      )}
    </div>
  );
}

function IdentityStep({
  identity,
  onChange,
  siren,
  rpps,
}: {
  identity: Identity;
  onChange: (identity: Identity) => void;
  siren?: string | null;
  rpps?: string | null;
}) {
  const { t } = useTranslation();
  const set = (field: keyof Identity) => (value: string) => onChange({ ...identity, [field]: value });
  // The account's one number is named as the billing settings file it: nine digits are an ADELI.
  return (
    <div className="tv-stack">
      <Field label={t("settings.billing.civility")}>
        <Select value={identity.civility} onChange={(e) => set("civility")(e.target.value)}>
          {["none", "mr", "mme", "dr"].map((value) => (
            <option key={value} value={value}>
              {t(`settings.billing.civility.${value}`)}
            </option>
          ))}
        </Select>
      </Field>
      <Field label={t("settings.billing.display_name")}>
        <TextInput name="displayName" maxLength={TEXT_MAX} value={identity.displayName} onChange={(e) => set("displayName")(e.target.value)} />
        <span className="tv-muted tv-hint">{t("onboarding.identity.display_name_hint")}</span>
      </Field>
      <Field label={t("settings.billing.professional_title")}>
        <TextInput
          maxLength={TEXT_MAX}
          placeholder={t("settings.billing.professional_title_placeholder")}
          value={identity.professionalTitle}
          onChange={(e) => set("professionalTitle")(e.target.value)}
        />
      </Field>
      <Field label={t("settings.billing.structure_name")}>
        <TextInput maxLength={TEXT_MAX} value={identity.structureName} onChange={(e) => set("structureName")(e.target.value)} />
        <span className="tv-muted tv-hint">{t("onboarding.professional.structure_hint")}</span>
      </Field>
      {(siren || rpps) && (
        <div className="tv-boxed" aria-readonly="true">
          {siren && <div>{`${t("settings.billing.siren")}: ${siren}`}</div>}
          {rpps && <div>{`${t(accountNumberField(rpps) === "adeli" ? "settings.billing.identity.adeli" : "settings.billing.rpps")}: ${rpps}`}</div>}
        </div>
      )}
    </div>
  );
}

function TariffStep({ tariff, onChange, existing }: { tariff: PendingTariff; onChange: (tariff: PendingTariff) => void; existing: boolean }) {
  const { t } = useTranslation();
  const typed = tariff.amount.trim() === "" ? NaN : Number(tariff.amount.replace(",", "."));
  const tooHigh = Number.isFinite(typed) && typed > currencyMax(tariff.currency);
  const noteId = useId();
  return (
    <div className="tv-stack">
      {existing && (
        <p className="tv-muted" data-testid="onboarding-existing-tariff">
          {t("onboarding.tariff_existing")}
        </p>
      )}
      <Field label={t("onboarding.tariff_label.title")}>
        <TextInput
          maxLength={TEXT_MAX}
          placeholder={t("onboarding.tariff_label.placeholder")}
          value={tariff.label}
          onChange={(e) => onChange({ ...tariff, label: e.target.value })}
        />
        <span className="tv-muted tv-hint">{t("onboarding.tariff_label.hint")}</span>
      </Field>
      <Field label={t("tariffs.form.currency")}>
        <Select value={tariff.currency} onChange={(e) => onChange({ ...tariff, currency: e.target.value as Currency })}>
          {CURRENCIES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </Select>
      </Field>
      <Field label={t("onboarding.tariff_amount.label")}>
        <TextInput
          inputMode="decimal"
          value={tariff.amount}
          aria-invalid={tooHigh || undefined}
          aria-describedby={tooHigh ? noteId : undefined}
          onChange={(e) => onChange({ ...tariff, amount: e.target.value })}
        />
        {tooHigh && (
          <p id={noteId} className="tv-field__error" role="alert">
            {t("tariffs.form.validation.max_amount", { max: currencyMax(tariff.currency), currency: tariff.currency })}
          </p>
        )}
      </Field>
    </div>
  );
}

// A labelled control: the label names the first child, the hint follows it.
function Field({ label, children }: { label: string; children: ReactNode }) {
  const id = useId();
  const [control, ...rest] = Array.isArray(children) ? children : [children];
  return (
    <div className="tv-field">
      <label className="tv-field-label" htmlFor={id}>
        {label}
      </label>
      {cloneElement(control as ReactElement<{ id?: string }>, { id })}
      {rest}
    </div>
  );
}
