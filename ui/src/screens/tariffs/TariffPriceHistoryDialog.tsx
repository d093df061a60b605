import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { currencyDecimals, formatDateMedium, formatMinorAmount, Modal, Skeleton, toMinorUnits } from "../../components";
import type { TariffItem, TariffPriceHistoryItem } from "../../ipc/records";
import { knownCurrency } from "../../shared/tariffs/tariffModel";

type HistoryState = { phase: "loading" } | { phase: "error" } | { phase: "ready"; rows: TariffPriceHistoryItem[] };

export function TariffPriceHistoryDialog({
  tariff,
  load,
  onClose,
}: {
  tariff: TariffItem | null;
  load: (tariffId: number) => Promise<TariffPriceHistoryItem[]>;
  onClose: () => void;
}) {
  const { t, i18n } = useTranslation();
  const [state, setState] = useState<HistoryState>({ phase: "loading" });
  const tariffId = tariff?.id ?? null;

  useEffect(() => {
    if (tariffId === null) return;
    // An answer for a tariff no longer shown is dropped.
    let current = true;
    setState({ phase: "loading" });
    load(tariffId).then(
      (rows) => current && setState({ phase: "ready", rows: Array.isArray(rows) ? rows : [] }),
      () => current && setState({ phase: "error" }),
    );
    return () => {
      current = false;
    };
  }, [tariffId, load]);

  const currency = knownCurrency(tariff?.currency);
  return (
    <Modal open={tariff !== null} title={t("tariffs.history.title")} description={tariff?.label} onClose={onClose} size="sm">
      {state.phase === "loading" && (
        <div className="tv-tariff-history" aria-busy="true">
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} className="tv-skeleton--line" />
          ))}
        </div>
      )}
      {state.phase === "error" && <p className="tv-destructive">{t("tariffs.history.error")}</p>}
      {state.phase === "ready" && state.rows.length === 0 && <p className="tv-muted">{t("tariffs.history.empty")}</p>}
      {state.phase === "ready" && state.rows.length > 0 && (
        <ul className="tv-tariff-history" data-testid="tariff-history">
          {state.rows.map((row) => (
            <li key={row.id} className="tv-tariff-history__row">
              <span>{formatDateMedium(row.changed_at, i18n.language)}</span>
              <span className="tv-num">{formatMinorAmount(toMinorUnits(row.amount, currencyDecimals(currency)), currency, i18n.language)}</span>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
