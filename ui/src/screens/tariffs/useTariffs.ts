import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { RepricingScope } from "../../ipc/commands";
import { tariffsApi } from "../../ipc/groups";
import type { CreateTariffInput, TariffItem, UpdateTariffInput } from "../../ipc/records";
import { PRICE_EPSILON, sortTariffs } from "../../shared/tariffs/tariffModel";

export type TariffsStatus = "loading" | "error" | "ready";

// The open sessions of a tariff whose price moved: those still to come, and all of them.
export interface AffectedSessions {
  future: number;
  all: number;
}

// The catalogue as the tariffs tab holds it, read again after each of its writes (the commands
// themselves refresh the other screens' cached tariffs).
export function useTariffs() {
  const { t } = useTranslation();
  const [tariffs, setTariffs] = useState<TariffItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const latest = useRef(tariffs);
  latest.current = tariffs;

  const reload = useCallback(async () => {
    setLoading(true);
    setLoadError(null);
    try {
      setTariffs(sortTariffs(await tariffsApi.listDetailed()));
    } catch (error) {
      setLoadError(error instanceof Error ? error.message : t("tariffs.list.error"));
    } finally {
      setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const createTariff = useCallback(
    async (input: CreateTariffInput) => {
      await tariffsApi.create(input);
      await reload();
    },
    [reload],
  );

  // Answers the open sessions the new price could reach when the price moved (those to come,
  // and all of them), else null when there are none.
  const updateTariff = useCallback(
    async (input: UpdateTariffInput): Promise<AffectedSessions | null> => {
      const before = latest.current.find((tariff) => tariff.id === input.id)?.amount;
      await tariffsApi.update(input);
      let affected: AffectedSessions | null = null;
      try {
        if (before !== undefined && Math.abs(before - input.amount) > PRICE_EPSILON) {
          const [future, all] = await Promise.all([tariffsApi.countAffectedSessions(input.id, "future"), tariffsApi.countAffectedSessions(input.id, "all")]);
          if (all > 0) affected = { future, all };
        }
      } finally {
        await reload();
      }
      return affected;
    },
    [reload],
  );

  const deleteTariff = useCallback(
    async (id: number) => {
      await tariffsApi.delete(id);
      await reload();
    },
    [reload],
  );

  const applyAmountToSessions = useCallback(
    (tariffId: number, amount: number, scope: RepricingScope) => tariffsApi.applyAmountToSessions(tariffId, amount, scope),
    [],
  );
  const getPriceHistory = useCallback((tariffId: number) => tariffsApi.getPriceHistory(tariffId), []);

  const status: TariffsStatus = loading ? "loading" : loadError !== null ? "error" : "ready";
  return { tariffs, status, loadError, reload, createTariff, updateTariff, deleteTariff, applyAmountToSessions, getPriceHistory };
}
