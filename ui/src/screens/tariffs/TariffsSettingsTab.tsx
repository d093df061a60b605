import { useState } from "react";
import { useTranslation } from "react-i18next";
import {
  Alert,
  Button,
  Card,
  ConfirmDialog,
  DialogFooter,
  EmptyState,
  formatMinorAmount,
  Modal,
  PageHeader,
  SegmentedChoice,
  Skeleton,
  StatusPill,
  toast,
} from "../../components";
import { EuroIcon, PlusIcon } from "../../components/icons";
import type { CreateTariffInput, TariffItem } from "../../ipc/records";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { TariffFormDialog } from "./TariffFormDialog";
import { TariffPriceHistoryDialog } from "./TariffPriceHistoryDialog";
import { emptyForm, formFromTariff, isBuiltIn, knownCurrency, locksOf, mapTariffError, NO_LOCKS, type TariffFormValues, type TariffLocks } from "../../shared/tariffs/tariffModel";
import { displayedTariffLabel } from "../../shared/tariffs/tariffLabel";
import { useTariffs, type AffectedSessions } from "./useTariffs";
import type { RepricingScope } from "../../ipc/commands";
import "./tariffs.css";

interface FormState {
  open: boolean;
  editId: number | null;
  initial: TariffFormValues;
  locks: TariffLocks;
}

interface ApplyState {
  tariffId: number;
  amount: number;
  counts: AffectedSessions;
  // Sessions already held keep the price of their day unless every open one is chosen.
  scope: RepricingScope;
}

export function TariffsSettingsTab() {
  const { t, i18n } = useTranslation();
  const api = useTariffs();
  const [form, setForm] = useState<FormState>(() => ({ open: false, editId: null, initial: emptyForm(), locks: NO_LOCKS }));
  const [serverError, setServerError] = useState<string | null>(null);
  const [historyOf, setHistoryOf] = useState<TariffItem | null>(null);
  const [deleting, setDeleting] = useState<TariffItem | null>(null);
  const [apply, setApply] = useState<ApplyState | null>(null);

  const price = (tariff: TariffItem) => formatMinorAmount(tariff.amount_minor, knownCurrency(tariff.currency), i18n.language);
  const open = (next: Omit<FormState, "open">) => {
    setServerError(null);
    setForm({ ...next, open: true });
  };
  const openCreate = () => open({ editId: null, initial: emptyForm(), locks: NO_LOCKS });

  const saveTariff = useCommandMutation(
    async ({ input, editId }: { input: CreateTariffInput; editId: number | null }) => {
      if (editId === null) {
        await api.createTariff(input);
        setForm((f) => ({ ...f, open: false }));
      } else {
        const affected = await api.updateTariff({ ...input, id: editId });
        setForm((f) => ({ ...f, open: false }));
        if (affected !== null) setApply({ tariffId: editId, amount: input.amount, counts: affected, scope: "future" });
      }
    },
    {
      onError: (error) => {
        console.error("[TariffsPage] save tariff failed", error);
        setServerError(mapTariffError(error, t("tariffs.form.error.save"), t));
      },
    },
  );
  const saving = saveTariff.isPending;
  const save = (input: CreateTariffInput) => {
    setServerError(null);
    saveTariff.mutate({ input, editId: form.editId });
  };

  const removeTariff = useCommandMutation((tariff: TariffItem) => api.deleteTariff(tariff.id), {
    onSuccess: () => setDeleting(null),
    onError: (error) => {
      console.error("[TariffsPage] delete tariff failed", error);
      toast.error(mapTariffError(error, t("tariffs.delete.error"), t));
    },
  });
  const deleteBusy = removeTariff.isPending;
  const confirmDelete = () => {
    if (deleting) removeTariff.mutate(deleting);
  };

  const reprice = useCommandMutation((chosen: ApplyState) => api.applyAmountToSessions(chosen.tariffId, chosen.amount, chosen.scope), {
    onSuccess: (applied) => toast.success(t("tariffs.apply_to_sessions.done", { count: applied })),
    onError: (error) => toast.error(mapTariffError(error, t("sessions.profile.save_error"), t)),
    onSettled: () => setApply(null),
  });
  const applying = reprice.isPending;
  const confirmApply = () => {
    if (apply && !applying) reprice.mutate(apply);
  };

  const renderBody = () => {
    if (api.status === "loading") {
      return (
        <div className="tv-tariff-grid" aria-busy="true" data-testid="tariffs-loading">
          {[0, 1, 2, 3].map((i) => (
            <Skeleton key={i} className="tv-skeleton--card" />
          ))}
        </div>
      );
    }
    if (api.status === "error") {
      return (
        <Alert
          tone="error"
          title={t("tariffs.list.error")}
          action={
            <Button size="sm" variant="outline" onClick={() => void api.reload()}>
              {t("common.retry")}
            </Button>
          }
        >
          <p className="tv-muted">{api.loadError}</p>
        </Alert>
      );
    }
    if (api.tariffs.length === 0) {
      return (
        <EmptyState
          icon={<EuroIcon aria-hidden="true" size={20} />}
          title={t("tariffs.list.empty")}
          description={t("tariffs.list.empty_description")}
          action={{ label: t("tariffs.actions.create"), onClick: openCreate }}
        />
      );
    }
    return (
      <ul className="tv-tariff-grid" data-testid="tariff-list">
        {api.tariffs.map((tariff) => {
          const builtIn = isBuiltIn(tariff);
          return (
            <li key={tariff.id}>
              <Card className="tv-tariff-card" data-testid="tariff-card">
                <div className="tv-tariff-card__head">
                  <h3 className="tv-card__title">{displayedTariffLabel(tariff)}</h3>
                  <span className="tv-tariff-card__price tv-num">{price(tariff)}</span>
                </div>
                <div className="tv-chips">
                  {tariff.is_active ? (
                    <StatusPill tone="success" dot>
                      {t("tariffs.state.active")}
                    </StatusPill>
                  ) : (
                    <StatusPill tone="neutral">{t("tariffs.state.inactive")}</StatusPill>
                  )}
                  {tariff.is_cancellation && <StatusPill tone="warning">{t("tariffs.state.cancellation")}</StatusPill>}
                  {tariff.is_default && <StatusPill tone="info">{t("tariffs.state.default")}</StatusPill>}
                </div>
                <div className="tv-tariff-card__actions">
                  <Button size="sm" variant="outline" onClick={() => open({ editId: tariff.id, initial: formFromTariff(tariff, "edit", ""), locks: locksOf(tariff) })}>
                    {t("tariffs.actions.edit")}
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    onClick={() => open({ editId: null, initial: formFromTariff(tariff, "clone", t("tariffs.clone.suffix")), locks: NO_LOCKS })}
                  >
                    {t("tariffs.actions.clone")}
                  </Button>
                  {!builtIn && (
                    <Button size="sm" variant="ghost" onClick={() => setHistoryOf(tariff)}>
                      {t("tariffs.actions.history")}
                    </Button>
                  )}
                  {!builtIn && !tariff.is_used && (
                    <Button size="sm" variant="ghost" className="tv-destructive" onClick={() => setDeleting(tariff)}>
                      {t("tariffs.actions.delete")}
                    </Button>
                  )}
                </div>
                {!builtIn && tariff.is_used && <p className="tv-muted tv-tariff-card__note">{t("tariffs.state.in_use")}</p>}
              </Card>
            </li>
          );
        })}
      </ul>
    );
  };

  return (
    <div className="tv-tariffs" data-testid="tariffs-tab">
      <PageHeader
        title={t("tariffs.page.title")}
        description={t("tariffs.page.description")}
        actions={
          <Button onClick={openCreate}>
            <PlusIcon aria-hidden="true" size={16} />
            {t("tariffs.actions.create")}
          </Button>
        }
      />
      {renderBody()}
      <TariffFormDialog
        open={form.open}
        editing={form.editId !== null}
        initial={form.initial}
        locks={form.locks}
        saving={saving}
        serverError={serverError}
        onSubmit={save}
        onClose={() => setForm((f) => ({ ...f, open: false }))}
      />
      <TariffPriceHistoryDialog tariff={historyOf} load={api.getPriceHistory} onClose={() => setHistoryOf(null)} />
      <ConfirmDialog
        open={deleting !== null}
        variant="destructive"
        title={t("tariffs.delete.title")}
        description={deleting ? t("tariffs.delete.description_named", { label: deleting.label, amount: price(deleting) }) : ""}
        confirmLabel={t(deleteBusy ? "common.saving" : "tariffs.actions.delete")}
        cancelLabel={t("common.cancel")}
        confirming={deleteBusy}
        onConfirm={confirmDelete}
        onCancel={() => !deleteBusy && setDeleting(null)}
      />
      <Modal
        open={apply !== null}
        size="sm"
        title={t("tariffs.apply_to_sessions.title")}
        description={apply ? t("tariffs.apply_to_sessions.description", { all: apply.counts.all, future: apply.counts.future }) : ""}
        onClose={() => !applying && setApply(null)}
        footer={
          <DialogFooter
            cancelLabel={t("tariffs.apply_to_sessions.keep")}
            confirmLabel={t(applying ? "common.saving" : "tariffs.apply_to_sessions.confirm")}
            onCancel={() => !applying && setApply(null)}
            onConfirm={confirmApply}
            submitting={applying}
          />
        }
      >
        {apply && (
          <SegmentedChoice<RepricingScope>
            label={t("tariffs.apply_to_sessions.scope")}
            value={apply.scope}
            onChange={(scope) => setApply((a) => (a ? { ...a, scope } : a))}
            options={[
              { value: "future", label: t("tariffs.apply_to_sessions.scope_future", { count: apply.counts.future }) },
              { value: "all", label: t("tariffs.apply_to_sessions.scope_all", { count: apply.counts.all }) },
            ]}
          />
        )}
      </Modal>
    </div>
  );
}
