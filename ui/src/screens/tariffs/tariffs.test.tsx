import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { CommandError } from "../../ipc/errors";
import { createQueryClient } from "../../ipc/queryClient";
import type { TariffItem } from "../../ipc/records";
import { i18n } from "../../i18n";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { PaymentMethodsSettings } from "./PaymentMethodsSettings";
import { checkSubmission, convertCurrency, emptyForm, mapTariffError, NO_LOCKS, sortTariffs } from "../../shared/tariffs/tariffModel";
import { TariffsSettingsTab } from "./TariffsSettingsTab";

const tariff = (id: number, label: string, extra: Partial<TariffItem> = {}): TariffItem => ({
  id,
  legacy_id: `tariff-${id}`,
  label,
  invoice_label: null,
  amount: 60,
  amount_minor: 6000,
  currency: "EUR",
  is_active: true,
  is_cancellation: false,
  is_default: false,
  is_used: false,
  created_at: "2026-01-05T09:00:00+00:00",
  ...extra,
});
const BUILT_IN = tariff(1, "Annulation", { legacy_id: "default-cancellation-tariff", amount: 0, amount_minor: 0, is_cancellation: true });

let bridge: MockBridge;
let queryClient: ReturnType<typeof createQueryClient>;
beforeEach(() => {
  bridge = installBridge({});
  queryClient = createQueryClient();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

const renderTab = (list: TariffItem[]) => {
  bridge.handlers.list_tariffs = () => list;
  render(
    <AppProviders queryClient={queryClient}>
      <TariffsSettingsTab />
    </AppProviders>,
  );
};
const cards = () => screen.getAllByTestId("tariff-card");
const card = (label: string) => cards().find((c) => within(c).queryByRole("heading", { name: label }))!;
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, args]) => args);
const label = (name: string) => screen.getByLabelText<HTMLInputElement>(name);

describe("tariff rules of the screen", () => {
  it("orders consultation before cancellation tariffs, defaults first, then labels in French order", () => {
    const list = [BUILT_IN, tariff(2, "Écoute"), tariff(3, "B", { is_default: true }), tariff(4, "A"), tariff(5, "Zèbre")];
    expect(sortTariffs(list).map((t) => t.label)).toEqual(["B", "A", "Écoute", "Zèbre", "Annulation"]);
    expect(sortTariffs({ not: "a list" })).toEqual([]);
  });

  const t = (key: string) => `«${key}»`;
  it.each<[string, unknown, string]>([
    ["a bracketed duplicate", new CommandError("x", { ValidationError: "[label_amount] a tariff with the same label and amount already exists" }), "«tariffs.form.error.duplicate»"],
    ["the shared table's key", new CommandError("tariffs.form.error.duplicate", { ValidationError: "a tariff with the same label and amount already exists" }), "«tariffs.form.error.duplicate»"],
    ["a used label", { ValidationError: "[label] cannot modify the label of a tariff that has already been used in a session" }, "«tariffs.form.error.in_use_update»"],
    ["a used cancellation flag", "cannot change the cancellation status of a tariff that has already been used in a session", "«tariffs.form.error.in_use_update»"],
    ["a used tariff's deletion", new Error("[tariff] cannot delete a tariff that has already been used in a session"), "«tariffs.form.error.in_use_delete»"],
    ["another refusal", new CommandError("[amount] amount must be at most 1000", { ValidationError: "[amount] amount must be at most 1000" }), "amount must be at most 1000"],
    ["an object with a message", { message: "boom" }, "boom"],
    ["an object without text", { code: 3 }, '{"code":3}'],
    ["a blank text", "  ", "fallback"],
    ["nothing", undefined, "fallback"],
  ])("maps %s", (_name, error, text) => {
    expect(mapTariffError(error, "fallback", t)).toBe(text);
  });

  it.each<[number, "EUR" | "CHF" | "MGA", "EUR" | "CHF" | "MGA", number]>([
    [5000, "EUR", "MGA", 50],
    [800, "MGA", "CHF", 80000],
    [150000, "EUR", "MGA", 1500],
    [1005, "EUR", "CHF", 1005],
    [1499, "MGA", "EUR", 149900],
  ])("keeps %s minor %s as the same major value in %s: %s", (minor, from, to, expected) => {
    expect(convertCurrency(minor, from, to)).toBe(expected);
  });

  it.each([
    ["an empty label", { label: "  " }, { error: "invalid" }],
    ["a negative amount", { amountMinor: -1 }, { error: "invalid" }],
    ["1000.01 EUR", { amountMinor: 100001 }, { error: "max_amount" }],
    ["5000001 MGA", { currency: "MGA" as const, amountMinor: 5_000_001 }, { error: "max_amount" }],
  ])("refuses %s", (_name, patch, result) => {
    expect(checkSubmission({ ...emptyForm(), label: "Séance", ...patch }, emptyForm(), NO_LOCKS)).toEqual(result);
  });

  it("hands over trimmed labels, major and minor amounts, and a used tariff's stored cancellation flag", () => {
    const initial = { ...emptyForm(), label: "Séance", isCancellation: true };
    const values = { ...initial, label: " Séance ", invoiceLabel: "  ", amountMinor: 100000, isCancellation: false };
    expect(checkSubmission(values, initial, { builtIn: false, used: true })).toEqual({
      input: { label: "Séance", invoice_label: null, amount: 1000, amount_minor: 100000, currency: "EUR", is_active: true, is_cancellation: true, is_default: false },
    });
  });
});

describe("the tariffs tab", () => {
  it("shows the cards with their badges and the actions each tariff allows", async () => {
    renderTab([BUILT_IN, tariff(4, "A", { is_used: true, is_active: false }), tariff(3, "B", { is_default: true })]);
    await screen.findAllByTestId("tariff-card");
    expect(cards().map((c) => within(c).getByRole("heading").textContent)).toEqual(["B", "A", "Annulation"]);
    const b = within(card("B"));
    expect(b.getByText("60,00 €")).toBeTruthy();
    expect(b.getByText("Actif")).toBeTruthy();
    expect(b.getByText("Par défaut")).toBeTruthy();
    expect(b.getByRole("button", { name: "Supprimer" })).toBeTruthy();
    const a = within(card("A"));
    expect(a.getByText("Inactif")).toBeTruthy();
    expect(a.queryByRole("button", { name: "Supprimer" })).toBeNull();
    expect(a.getByText("Tarif utilisé : Suppression impossible")).toBeTruthy();
    const builtIn = within(card("Annulation"));
    expect(builtIn.getByText("Annulation", { selector: ".tv-pill" })).toBeTruthy();
    expect(builtIn.queryByRole("button", { name: "Historique" })).toBeNull();
    expect(builtIn.queryByRole("button", { name: "Supprimer" })).toBeNull();
    expect(builtIn.queryByText("Tarif utilisé : Suppression impossible")).toBeNull();
  });

  it("shows the load failure with a retry, then the list", async () => {
    let fail = true;
    bridge.handlers.list_tariffs = () => {
      if (fail) throw { Database: "disk I/O error" };
      return [tariff(2, "Séance")];
    };
    render(
      <AppProviders queryClient={queryClient}>
        <TariffsSettingsTab />
      </AppProviders>,
    );
    expect(await screen.findByText("Impossible de charger les tarifs")).toBeTruthy();
    expect(screen.getByText("disk I/O error")).toBeTruthy();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Réessayer" }));
    expect(await screen.findByTestId("tariff-card")).toBeTruthy();
  });

  it("creates a tariff from the empty state and invalidates the cached tariffs", async () => {
    const invalidate = vi.spyOn(queryClient, "invalidateQueries");
    renderTab([]);
    bridge.handlers.create_tariff = () => tariff(9, "Séance");
    await userEvent.click(await screen.findByRole("button", { name: "Créer un tarif", hidden: false, description: undefined }));
    await userEvent.type(label("Libellé"), "  Séance ");
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("create_tariff")).toHaveLength(1));
    expect(calls("create_tariff")[0]).toEqual({
      input: { label: "Séance", invoice_label: null, amount: 50, amount_minor: 5000, currency: "EUR", is_active: true, is_cancellation: false, is_default: false },
    });
    await waitFor(() => expect(screen.queryByTestId("tariff-form")).toBeNull());
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ["tariffs"] });
    expect(calls("list_tariffs").length).toBe(2);
  });

  it("clones a default tariff without its default flag, as a new tariff", async () => {
    renderTab([tariff(3, "Séance", { is_default: true, invoice_label: "Consultation" })]);
    bridge.handlers.create_tariff = () => tariff(9, "Séance (copie)");
    await userEvent.click(await screen.findByRole("button", { name: "Dupliquer" }));
    expect(label("Libellé").value).toBe("Séance (copie)");
    expect(label("Tarif par défaut").checked).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("create_tariff")).toHaveLength(1));
    expect(calls("create_tariff")[0]).toMatchObject({ input: { label: "Séance (copie)", invoice_label: "Consultation", is_default: false } });
    expect(calls("update_tariff")).toHaveLength(0);
  });

  it("locks the built-in tariff's currency, amount and flags, and still sends them", async () => {
    renderTab([BUILT_IN]);
    bridge.handlers.update_tariff = () => BUILT_IN;
    await userEvent.click(await screen.findByRole("button", { name: "Modifier" }));
    expect(label("Devise").disabled).toBe(true);
    expect(label("Montant").disabled).toBe(true);
    expect(label("Tarif actif").disabled).toBe(true);
    expect(label("Tarif d'annulation").disabled).toBe(true);
    expect(label("Tarif par défaut").disabled).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("update_tariff")).toHaveLength(1));
    expect(calls("update_tariff")[0]).toMatchObject({ input: { id: 1, amount: 0, amount_minor: 0, currency: "EUR", is_active: true, is_cancellation: true } });
  });

  // Sessions already held keep the price of their day unless every open one is chosen; each
  // choice names its own count. [name, new amount, future count, all count, choice, applied scope]
  it.each<[string, string | null, number, number, string | null, string | null]>([
    ["only the invoice label", null, 0, 0, null, null],
    ["the price, without open sessions", "65,00", 0, 0, null, null],
    ["the price, keeping the sessions held (the default)", "65,00", 46, 120, null, "future"],
    ["the price, for every open session", "65,00", 46, 120, "Toutes (120 séances)", "all"],
    ["the price, with only held sessions open", "65,00", 0, 1, "Toutes (1 séance)", "all"],
  ])("after changing %s asks the counts only for a new price and re-prices the chosen sessions", async (_name, amount, future, all, choice, scope) => {
    renderTab([tariff(2, "Séance")]);
    bridge.handlers.update_tariff = (args) => args;
    bridge.handlers.count_unpaid_unbilled_sessions = (args) => (args?.scope === "future" ? future : all);
    await userEvent.click(await screen.findByRole("button", { name: "Modifier" }));
    if (amount === null) await userEvent.type(label("Libellé sur la facture (optionnel)"), "Consultation");
    else {
      await userEvent.clear(label("Montant"));
      await userEvent.type(label("Montant"), amount);
    }
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(screen.queryByTestId("tariff-form")).toBeNull());
    const asked = calls("count_unpaid_unbilled_sessions").map((c) => c?.scope).sort();
    expect(asked).toEqual(amount === null ? [] : ["all", "future"]);
    const prompt = screen.queryByRole("dialog", { name: "Appliquer le nouveau montant ?" });
    if (scope === null) {
      expect(prompt).toBeNull();
      return;
    }
    const text = prompt!.textContent ?? "";
    expect(text).not.toContain("(s)");
    if (all === 120) {
      expect(text).toContain("120 séances non facturées et non payées utilisent ce tarif, dont 46 à venir.");
      expect(within(prompt!).getByRole("radio", { name: "À venir seulement (46 séances)" }).getAttribute("aria-checked")).toBe("true");
    } else {
      expect(text).toContain("1 séance non facturée et non payée utilise ce tarif, dont aucune à venir.");
      expect(within(prompt!).getByRole("radio", { name: "À venir seulement (0 séance)" })).toBeTruthy();
    }
    if (choice) await userEvent.click(within(prompt!).getByRole("radio", { name: choice }));
    bridge.handlers.apply_tariff_amount_to_sessions = () => (scope === "future" ? future : all);
    await userEvent.click(within(prompt!).getByRole("button", { name: "Appliquer" }));
    await waitFor(() => expect(calls("apply_tariff_amount_to_sessions")).toEqual([{ tariffId: 2, amount: 65, scope }]));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Appliquer le nouveau montant ?" })).toBeNull());
    expect(await screen.findByText(`Nouveau montant appliqué à ${scope === "future" ? future : all} séance${(scope === "future" ? future : all) > 1 ? "s" : ""}`)).toBeTruthy();
  });

  it("leaves every session at its price when the practitioner changes nothing", async () => {
    renderTab([tariff(2, "Séance")]);
    bridge.handlers.update_tariff = (args) => args;
    bridge.handlers.count_unpaid_unbilled_sessions = (args) => (args?.scope === "future" ? 2 : 5);
    await userEvent.click(await screen.findByRole("button", { name: "Modifier" }));
    await userEvent.clear(label("Montant"));
    await userEvent.type(label("Montant"), "65,00");
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    const prompt = await screen.findByRole("dialog", { name: "Appliquer le nouveau montant ?" });
    await userEvent.click(within(prompt).getByRole("button", { name: "Ne rien changer" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Appliquer le nouveau montant ?" })).toBeNull());
    expect(calls("apply_tariff_amount_to_sessions")).toEqual([]);
  });

  it("shows the duplicate refusal in the interface's words and keeps the form open", async () => {
    renderTab([tariff(2, "Séance")]);
    bridge.handlers.create_tariff = () => {
      throw { ValidationError: "[label_amount] a tariff with the same label and amount already exists" };
    };
    await userEvent.click(await screen.findByRole("button", { name: "Créer un tarif" }));
    await userEvent.type(label("Libellé"), "Séance");
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    expect((await screen.findByTestId("tariff-form-error")).textContent).toBe("Un tarif avec ce libellé et ce montant existe déjà.");
    expect(console.error).toHaveBeenCalledWith("[TariffsPage] save tariff failed", expect.anything());
  });

  // An amount that cannot be one is said beside the field as it is typed, and nothing is saved.
  it.each([
    ["abc", "Saisissez un montant en chiffres, par exemple 60 ou 60,50."],
    ["12€", "Saisissez un montant en chiffres, par exemple 60 ou 60,50."],
    ["-10", "Un montant ne peut pas être négatif."],
    ["0", "Saisissez un montant supérieur à 0."],
    ["0,00", "Saisissez un montant supérieur à 0."],
  ])("refuses the amount %j with a message beside the field", async (typed, message) => {
    renderTab([]);
    await userEvent.click(await screen.findByRole("button", { name: "Créer un tarif" }));
    await userEvent.type(label("Libellé"), "Séance");
    await userEvent.clear(label("Montant"));
    await userEvent.type(label("Montant"), typed);
    const field = label("Montant").closest(".tv-field") as HTMLElement;
    expect(within(field).getByRole("alert").textContent).toBe(message);
    expect(label("Montant").getAttribute("aria-invalid")).toBe("true");
    expect(label("Montant").value).toBe(typed);
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    expect(calls("create_tariff")).toEqual([]);
    expect(screen.getByTestId("tariff-form")).toBeTruthy();
    // Typed again as an amount, the message goes and the tariff is saved.
    bridge.handlers.create_tariff = () => tariff(9, "Séance");
    await userEvent.clear(label("Montant"));
    await userEvent.type(label("Montant"), "60");
    expect(within(field).queryByRole("alert")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("create_tariff")).toHaveLength(1));
  });

  it("lets a cancellation tariff be free", async () => {
    renderTab([]);
    bridge.handlers.create_tariff = () => tariff(9, "Annulation");
    await userEvent.click(await screen.findByRole("button", { name: "Créer un tarif" }));
    await userEvent.type(label("Libellé"), "Annulation");
    await userEvent.click(label("Tarif d'annulation"));
    await userEvent.clear(label("Montant"));
    await userEvent.type(label("Montant"), "0");
    expect(within(label("Montant").closest(".tv-field") as HTMLElement).queryByRole("alert")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(calls("create_tariff")).toHaveLength(1));
  });

  it("keeps the value when the currency changes and checks the new maximum", async () => {
    renderTab([]);
    await userEvent.click(await screen.findByRole("button", { name: "Créer un tarif" }));
    await userEvent.clear(label("Montant"));
    await userEvent.type(label("Montant"), "1500");
    expect(screen.getByTestId("tariff-form-error").textContent).toBe("Le montant doit être inférieur ou égal à 1000 EUR.");
    await userEvent.selectOptions(label("Devise"), "MGA");
    expect(label("Montant").value).toMatch(/^1\s500$/);
    expect(screen.queryByTestId("tariff-form-error")).toBeNull();
    await userEvent.selectOptions(label("Devise"), "EUR");
    expect(label("Montant").value).toMatch(/^1\s500,00$/);
    expect(screen.getByTestId("tariff-form-error").textContent).toBe("Le montant doit être inférieur ou égal à 1000 EUR.");
  });

  it("asks before dropping changes, and closes an unchanged form at once", async () => {
    renderTab([tariff(2, "Séance")]);
    await userEvent.click(await screen.findByRole("button", { name: "Modifier" }));
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(screen.queryByTestId("tariff-form")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Modifier" }));
    await userEvent.type(label("Libellé"), "x");
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    const confirm = await screen.findByRole("dialog", { name: "Abandonner les modifications ?" });
    await userEvent.click(within(confirm).getByRole("button", { name: "Abandonner" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls("update_tariff")).toHaveLength(0);
  });

  it("deletes after the named confirmation, and keeps it open with a toast when refused", async () => {
    renderTab([tariff(2, "Séance")]);
    bridge.handlers.delete_tariff = () => {
      throw { ValidationError: "[tariff] cannot delete a tariff that has already been used in a session" };
    };
    await userEvent.click(await screen.findByRole("button", { name: "Supprimer" }));
    const confirm = await screen.findByRole("dialog", { name: "Supprimer ce tarif ?" });
    expect(within(confirm).getByText("Supprimer le tarif « Séance » (60,00 €) ? Cette action est irréversible.")).toBeTruthy();
    await userEvent.click(within(confirm).getByRole("button", { name: "Supprimer" }));
    expect(await screen.findByText("Ce tarif a déjà été utilisé et ne peut pas être supprimé.")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Supprimer ce tarif ?" })).toBeTruthy();
    bridge.handlers.delete_tariff = () => null;
    bridge.handlers.list_tariffs = () => [];
    await userEvent.click(within(screen.getByRole("dialog", { name: "Supprimer ce tarif ?" })).getByRole("button", { name: "Supprimer" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls("delete_tariff")).toEqual([{ id: 2 }, { id: 2 }]);
    expect(await screen.findByText("Aucun tarif disponible.")).toBeTruthy();
  });

  it("lists the price history in the tariff's currency, or says it failed", async () => {
    renderTab([tariff(2, "Séance MGA", { currency: "MGA", amount: 80000, amount_minor: 80000 })]);
    bridge.handlers.list_tariff_price_history = () => [
      { id: 1, tariff_id: 2, amount: 75000, changed_at: "2026-03-01T10:00:00+00:00" },
      { id: 2, tariff_id: 2, amount: 80000, changed_at: "not a date" },
    ];
    await userEvent.click(await screen.findByRole("button", { name: "Historique" }));
    const list = await screen.findByTestId("tariff-history");
    const history = [...list.children].map((r) => [...r.children].map((c) => c.textContent?.replace(/\s/g, " ")).join(" | "));
    expect(history).toEqual(["1 mars 2026 | 75 000 MGA", "— | 80 000 MGA"]);
    expect(calls("list_tariff_price_history")).toEqual([{ tariffId: 2 }]);
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByTestId("tariff-history")).toBeNull());
    bridge.handlers.list_tariff_price_history = () => {
      throw { Database: "locked" };
    };
    await userEvent.click(screen.getByRole("button", { name: "Historique" }));
    expect(await screen.findByText("Impossible de charger l'historique.")).toBeTruthy();
  });
  it("drops a history answer that arrives after the dialog moved to another tariff", async () => {
    renderTab([tariff(2, "A"), tariff(3, "B")]);
    let answerA: (rows: unknown) => void = () => undefined;
    bridge.handlers.list_tariff_price_history = (args) =>
      args?.tariffId === 2
        ? new Promise((resolve) => (answerA = resolve))
        : [{ id: 9, tariff_id: 3, amount: 70, changed_at: "2026-03-01T10:00:00+00:00" }];
    await userEvent.click(within(await screen.findByText("A").then(() => card("A"))).getByRole("button", { name: "Historique" }));
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await userEvent.click(within(card("B")).getByRole("button", { name: "Historique" }));
    expect((await screen.findByTestId("tariff-history")).textContent).toContain("70,00");
    await act(async () => answerA([{ id: 1, tariff_id: 2, amount: 10, changed_at: "2026-01-01T10:00:00+00:00" }]));
    expect(screen.getByTestId("tariff-history").textContent).not.toContain("10,00");
  });
});

describe("the payment-method card", () => {
  const renderCard = (methods: string[]) => {
    bridge.handlers.get_payment_methods = () => methods;
    render(
      <AppProviders queryClient={queryClient}>
        <PaymentMethodsSettings />
      </AppProviders>,
    );
  };
  const rows = () => screen.queryAllByTestId("payment-method").map((r) => r.firstChild?.textContent);

  it("adds a method and shows the normalised answer, so a case duplicate vanishes", async () => {
    const invalidate = vi.spyOn(queryClient, "invalidateQueries");
    renderCard(["Espèces", "Chèque"]);
    await screen.findAllByTestId("payment-method");
    bridge.handlers.set_payment_methods = () => ["Espèces", "Chèque"];
    const input = screen.getByLabelText<HTMLInputElement>("Ajouter un moyen de paiement");
    expect(input.maxLength).toBe(60);
    await userEvent.type(input, "   ");
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Ajouter" }).disabled).toBe(true);
    await userEvent.type(input, " espèces {Enter}");
    expect(calls("set_payment_methods")).toEqual([{ methods: ["Espèces", "Chèque", "espèces"] }]);
    expect(await screen.findByText("Moyens de paiement enregistrés.")).toBeTruthy();
    expect(rows()).toEqual(["Espèces", "Chèque"]);
    expect(input.value).toBe("");
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ["settings", "paymentMethods"] });
  });

  it("keeps the last method when the backend refuses an empty list", async () => {
    renderCard(["Espèces"]);
    bridge.handlers.set_payment_methods = () => {
      throw { ValidationError: "payment_methods: at least one method is required" };
    };
    await userEvent.click(await screen.findByRole("button", { name: "Supprimer" }));
    expect(await screen.findByText("payment_methods: at least one method is required")).toBeTruthy();
    expect(calls("set_payment_methods")).toEqual([{ methods: [] }]);
    expect(rows()).toEqual(["Espèces"]);
  });

  it("shows an empty list after a failed load", async () => {
    bridge.handlers.get_payment_methods = () => {
      throw { Unauthorized: "[require_unlocked_database] unauthorized" };
    };
    render(
      <AppProviders queryClient={queryClient}>
        <PaymentMethodsSettings />
      </AppProviders>,
    );
    expect(await screen.findByText("Aucun moyen de paiement.")).toBeTruthy();
  });

  it("reads in English too", async () => {
    await i18n.changeLanguage("en");
    try {
      renderCard([]);
      expect(await screen.findByText("No payment methods.")).toBeTruthy();
      expect(screen.getByText("These methods are offered when recording a session.")).toBeTruthy();
    } finally {
      await i18n.changeLanguage("fr");
    }
  });
});
