import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { RepricingScope } from "../../ipc/commands";
import { tariffsApi } from "../../ipc/groups";
import { invalidateAfter } from "../../ipc/useCommandMutation";
import type { CreateTariffInput, TariffItem, UpdateTariffInput } from "../../ipc/records";
import { PRICE_EPSILON, sortTariffs } from "./tariffModel";

export type TariffsStatus = "loading" | "error" | "ready";

// The open sessions of a tariff whose price moved: those still to come, and all of them.
export interface AffectedSessions {
  future: number;
  all: number;
}

// The catalogue as the tariffs tab holds it, and the writes that keep the other screens' cached
// tariffs fresh.
export function useTariffs() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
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

  const changed = useCallback(
    async (command: "create_tariff" | "update_tariff" | "delete_tariff") => {
      await reload();
      void invalidateAfter(queryClient, command);
    },
    [queryClient, reload],
  );

  const createTariff = useCallback(
    async (input: CreateTariffInput) => {
      await tariffsApi.create(input);
      await changed("create_tariff");
    },
    [changed],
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
        await changed("update_tariff");
      }
      return affected;
    },
    [changed],
  );

  const deleteTariff = useCallback(
    async (id: number) => {
      await tariffsApi.delete(id);
      await changed("delete_tariff");
    },
    [changed],
  );

  const applyAmountToSessions = useCallback(
    async (tariffId: number, amount: number, scope: RepricingScope) => {
      const applied = await tariffsApi.applyAmountToSessions(tariffId, amount, scope);
      void invalidateAfter(queryClient, "apply_tariff_amount_to_sessions");
      return applied;
    },
    [queryClient],
  );
  const getPriceHistory = useCallback((tariffId: number) => tariffsApi.getPriceHistory(tariffId), []);

  const status: TariffsStatus = loading ? "loading" : loadError !== null ? "error" : "ready";
  return { tariffs, status, loadError, reload, createTariff, updateTariff, deleteTariff, applyAmountToSessions, getPriceHistory };
}
