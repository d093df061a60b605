import { render, screen, waitFor, act } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { OnboardingWizard } from "./OnboardingWizard";
import { moveStep, tariffAmount, tariffInput, WIZARD_STEPS } from "./steps";
import { GLOBAL_TOUR, setTourOverlay, tourDoneKey, useTour, type TourStep } from "../../shared/tours";

let bridge: MockBridge;
const at = (id: string) => WIZARD_STEPS.findIndex((s) => s.id === id);

beforeEach(() => {
  window.localStorage.clear();
  bridge = installBridge({
    get_recovery_status: () => ({ has_recovery_code: true }),
    get_invoice_settings: () => ({ civility: "dr", display_name: "Dr Ana Berg", professional_title: "", structure_name: "", iban: "kept" }),
    get_practitioner_profile: () => ({ siren: "123456789" }),
  });
});
afterEach(removeBridge);

describe("step moves", () => {
  it.each([
    [at("welcome"), 1, false, "recovery"],
    [at("recovery"), 1, false, "billing_identity"],
    [at("welcome"), 1, true, "billing_identity"],
    [at("billing_identity"), -1, true, "welcome"],
    [at("billing_identity"), -1, false, "recovery"],
    [at("welcome"), -1, true, "welcome"],
    [at("done"), 1, true, "done"],
  ] as const)("from %i by %i (code stored: %s) lands on %s", (from, dir, has, to) => {
    expect(WIZARD_STEPS[moveStep(from, dir, { hasRecoveryCode: has })].id).toBe(to);
  });

  it.each([
    ["1000", "EUR", 1000],
    ["1000.01", "EUR", null],
    ["5000000", "MGA", 5_000_000],
    ["0", "EUR", null],
    ["abc", "CHF", null],
  ] as const)("accepts the amount %s %s as %s", (amount, currency, expected) => {
    expect(tariffAmount({ label: "Séance", amount, currency })).toBe(expected);
  });

  it("sends minor units rounded from the amount", () => {
    expect(tariffInput({ label: " Séance ", amount: "60.5", currency: "EUR" }, 60.5)).toMatchObject({
      label: "Séance",
      amount: 60.5,
      amount_minor: 6050,
      invoice_label: null,
      is_default: true,
    });
  });

  it.each([
    [1.005, "EUR", 101],
    [0.285, "EUR", 29],
    [9.995, "EUR", 1000],
    [1499.5, "MGA", 1500],
  ] as const)("rounds %s %s to %s minor units from its decimal text", (amount, currency, minor) => {
    expect(tariffInput({ label: "Séance", amount: String(amount), currency }, amount).amount_minor).toBe(minor);
  });
});

function renderWizard() {
  const onComplete = vi.fn();
  render(
    <AppProviders queryClient={createQueryClient()}>
      <OnboardingWizard onComplete={onComplete} />
    </AppProviders>,
  );
  return onComplete;
}

const next = () => userEvent.click(screen.getByRole("button", { name: "Suivant" }));
const step = () => screen.getByTestId("onboarding-wizard").dataset.step;

describe("wizard", () => {
  it("creates the tariff once and updates it after Next, Previous, Next", async () => {
    let created = 0;
    bridge.handlers.create_tariff = () => {
      if (created++ > 0) throw { ValidationError: "a tariff with the same label and amount already exists" };
      return { id: 41 };
    };
    bridge.handlers.update_tariff = () => ({ id: 41 });
    renderWizard();
    await next();
    await waitFor(() => expect(step()).toBe("billing_identity"));
    await waitFor(() => expect((screen.getByLabelText("Nom affiché") as HTMLInputElement).value).toBe("Dr Ana Berg"));
    await next();
    await waitFor(() => expect(step()).toBe("tariff"));
    // A first run, without a default tariff yet: the step creates one.
    expect(document.querySelector(".tv-wizard__title")?.textContent).toBe("Créez votre premier tarif");
    await next();
    await waitFor(() => expect(step()).toBe("done"));
    await userEvent.click(screen.getByRole("button", { name: "Précédent" }));
    const amount = screen.getByLabelText("Montant");
    await userEvent.clear(amount);
    await userEvent.type(amount, "70");
    await next();
    await waitFor(() => expect(step()).toBe("done"));
    expect(created).toBe(1);
    const update = bridge.calls.find(([c]) => c === "update_tariff");
    expect(update?.[1]).toEqual({ input: expect.objectContaining({ id: 41, amount: 70, amount_minor: 7000, label: "Séance" }) });
    const saved = bridge.calls.find(([c]) => c === "update_invoice_settings")?.[1] as { settings: Record<string, unknown> };
    expect(saved.settings).toMatchObject({ civility: "dr", display_name: "Dr Ana Berg", iban: "kept" });
  });

  it("shows the default tariff already on record when run again, and edits it rather than adding a second default", async () => {
    bridge.handlers.list_tariffs = () => [
      { id: 2, legacy_id: "default-cancellation-tariff", label: "Annulation", invoice_label: null, amount: 0, amount_minor: 0, currency: "EUR", is_active: true, is_cancellation: true, is_default: true, is_used: false, created_at: "" },
      { id: 9, legacy_id: "tariff-9", label: "Consultation", invoice_label: "Séance de psychothérapie", amount: 70, amount_minor: 7000, currency: "EUR", is_active: true, is_cancellation: false, is_default: true, is_used: true, created_at: "" },
    ];
    bridge.handlers.create_tariff = () => ({ id: 50 });
    bridge.handlers.update_tariff = () => ({ id: 9 });
    renderWizard();
    await next();
    await waitFor(() => expect((screen.getByLabelText("Nom affiché") as HTMLInputElement).value).toBe("Dr Ana Berg"));
    await next();
    await waitFor(() => expect(step()).toBe("tariff"));
    expect((screen.getByLabelText("Libellé du tarif") as HTMLInputElement).value).toBe("Consultation");
    expect((screen.getByLabelText("Montant") as HTMLInputElement).value).toBe("70");
    expect(screen.getByTestId("onboarding-existing-tariff").textContent).toContain("aucun autre tarif ne sera créé");
    // The step is titled for editing the tariff on record, not for creating a first one.
    expect(document.querySelector(".tv-wizard__title")?.textContent).toBe("Vérifiez votre tarif par défaut");
    expect(screen.queryByText("Créez votre premier tarif")).toBeNull();
    // Unchanged, it is left as it is.
    await next();
    await waitFor(() => expect(step()).toBe("done"));
    expect(bridge.calls.filter(([c]) => c === "create_tariff" || c === "update_tariff")).toEqual([]);
    await userEvent.click(screen.getByRole("button", { name: "Précédent" }));
    await userEvent.clear(screen.getByLabelText("Montant"));
    await userEvent.type(screen.getByLabelText("Montant"), "75");
    await next();
    await waitFor(() => expect(step()).toBe("done"));
    expect(bridge.calls.filter(([c]) => c === "create_tariff")).toEqual([]);
    const update = bridge.calls.find(([c]) => c === "update_tariff");
    expect(update?.[1]).toEqual({
      input: expect.objectContaining({ id: 9, label: "Consultation", invoice_label: "Séance de psychothérapie", amount: 75, amount_minor: 7500, is_default: true }),
    });
  });

  it("keeps Next disabled for an amount above the maximum and says why", async () => {
    renderWizard();
    await next();
    await waitFor(() => expect(step()).toBe("billing_identity"));
    await waitFor(() => expect((screen.getByLabelText("Nom affiché") as HTMLInputElement).value).not.toBe(""));
    await next();
    await waitFor(() => expect(step()).toBe("tariff"));
    const amount = screen.getByLabelText("Montant");
    await userEvent.clear(amount);
    await userEvent.type(amount, "1000.01");
    expect(screen.getByRole("alert").textContent).toBe("Le montant doit être inférieur ou égal à 1000 EUR.");
    expect(amount.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(amount.getAttribute("aria-describedby") ?? "")?.textContent).toBe("Le montant doit être inférieur ou égal à 1000 EUR.");
    expect((screen.getByRole("button", { name: "Suivant" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("stays on the last step when marking the onboarding complete fails", async () => {
    bridge.handlers.create_tariff = () => ({ id: 1 });
    bridge.handlers.mark_onboarding_complete = () => {
      throw "database is locked";
    };
    const onComplete = renderWizard();
    await next();
    await waitFor(() => expect((screen.getByLabelText("Nom affiché") as HTMLInputElement).value).not.toBe(""));
    await next();
    await waitFor(() => expect(step()).toBe("tariff"));
    await next();
    await waitFor(() => expect(step()).toBe("done"));
    await userEvent.click(screen.getByRole("button", { name: "Commencer" }));
    await waitFor(() => expect(bridge.calls.some(([c]) => c === "mark_onboarding_complete")).toBe(true));
    expect(step()).toBe("done");
    expect(onComplete).not.toHaveBeenCalled();
  });
});

// The account holds one practitioner number: an ADELI (nine digits) for a practitioner not yet in
// the RPPS register. The step names it as the billing settings do.
describe("the account's numbers on the identity step", () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ["an RPPS number", { siren: "123456789", rpps: "10001234567" }, "SIREN: 123456789RPPS: 10001234567"],
    ["a nine-digit number, as ADELI", { siren: "123456789", rpps: "759312345" }, "SIREN: 123456789ADELI: 759312345"],
    ["a nine-digit number in groups, as ADELI", { siren: null, rpps: "759\u00a0312\u00a0345" }, "ADELI: 759\u00a0312\u00a0345"],
    ["a ten-digit number, as RPPS", { rpps: "7593123456" }, "RPPS: 7593123456"],
    ["the SIREN alone", { siren: "123456789" }, "SIREN: 123456789"],
    ["no number", { siren: null, rpps: "" }, null],
  ])("shows %s", async (_name, profile, shown) => {
    bridge.handlers.get_practitioner_profile = () => profile;
    renderWizard();
    await next();
    await waitFor(() => expect(step()).toBe("billing_identity"));
    await waitFor(() => expect((screen.getByLabelText("Nom affiché") as HTMLInputElement).value).toBe("Dr Ana Berg"));
    if (shown === null) expect(document.querySelector(".tv-boxed")).toBeNull();
    else await waitFor(() => expect(document.querySelector(".tv-boxed")?.textContent).toBe(shown));
  });
});

describe("wizard keyboard and focus", () => {
  it("focuses each step's first field, goes on with Enter and starts every step at its top", async () => {
    bridge.handlers.create_tariff = () => ({ id: 3 });
    renderWizard();
    // The welcome step's first control is the chosen language.
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-checked")).toBe("true"));
    await next();
    await waitFor(() => expect(step()).toBe("billing_identity"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Civilité")));
    const body = document.querySelector(".tv-modal__body") as HTMLElement;
    body.scrollTop = 300;
    await waitFor(() => expect((screen.getByLabelText("Nom affiché") as HTMLInputElement).value).toBe("Dr Ana Berg"));
    await userEvent.type(screen.getByLabelText("Nom affiché"), "{Enter}");
    await waitFor(() => expect(step()).toBe("tariff"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Libellé du tarif")));
    expect(body.scrollTop).toBe(0);
    // A step that is not valid does not move on.
    await userEvent.clear(screen.getByLabelText("Montant"));
    await userEvent.type(screen.getByLabelText("Montant"), "{Enter}");
    expect(step()).toBe("tariff");
    await userEvent.type(screen.getByLabelText("Montant"), "60{Enter}");
    await waitFor(() => expect(step()).toBe("done"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Commencer" })));
  });
});

function TourHost({ steps, shown }: { steps: TourStep[]; shown: boolean }) {
  useTour("activity", steps, shown);
  return null;
}

describe("tours", () => {
  afterEach(() => {
    setTourOverlay(null);
    vi.useRealTimers();
  });

  // A tour waits for the dialogs (an import, a confirmation) and the search's results to close,
  // the last of them included, and leaving the screen meanwhile cancels it.
  it.each([
    ["a dialog", '<div role="dialog"></div>'],
    ["an alert dialog", '<div role="alertdialog"></div>'],
    ["the search results", '<ul id="global-search-listbox"></ul>'],
  ])("waits while %s is open", (_name, markup) => {
    vi.useFakeTimers();
    const drive = vi.fn();
    const overlay = vi.fn(() => ({ drive }));
    setTourOverlay(overlay as never);
    const over = document.createElement("div");
    over.innerHTML = `${markup}<div role="dialog"></div>`;
    document.body.append(over);
    const { rerender } = render(<TourHost steps={GLOBAL_TOUR} shown />);
    act(() => vi.advanceTimersByTime(5000));
    expect(overlay).not.toHaveBeenCalled();
    over.lastElementChild?.remove();
    act(() => vi.advanceTimersByTime(5000));
    expect(overlay).not.toHaveBeenCalled();
    over.remove();
    act(() => vi.advanceTimersByTime(300));
    expect(overlay).toHaveBeenCalledTimes(1);

    // Left while waiting: nothing starts once the dialog closes.
    window.localStorage.removeItem(tourDoneKey("activity"));
    overlay.mockClear();
    rerender(<TourHost steps={GLOBAL_TOUR} shown={false} />);
    document.body.append(over);
    rerender(<TourHost steps={GLOBAL_TOUR} shown />);
    act(() => vi.advanceTimersByTime(2000));
    rerender(<TourHost steps={GLOBAL_TOUR} shown={false} />);
    over.remove();
    act(() => vi.advanceTimersByTime(2000));
    expect(overlay).not.toHaveBeenCalled();
  });

  it("starts 600 ms after its screen is shown, not when the screen goes first, and records its end", () => {
    vi.useFakeTimers();
    let onDestroyed: (() => void) | undefined;
    const drive = vi.fn();
    const overlay = vi.fn((config: { onDestroyed?: () => void; progressText?: string }) => {
      onDestroyed = config.onDestroyed;
      return { drive };
    });
    setTourOverlay(overlay as never);
    const { rerender } = render(<TourHost steps={GLOBAL_TOUR} shown />);
    act(() => vi.advanceTimersByTime(500));
    rerender(<TourHost steps={GLOBAL_TOUR} shown={false} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(overlay).not.toHaveBeenCalled();
    rerender(<TourHost steps={GLOBAL_TOUR} shown />);
    act(() => vi.advanceTimersByTime(600));
    expect(overlay).toHaveBeenCalledTimes(1);
    expect(overlay.mock.calls[0][0].progressText).toBe("Étape {{current}} sur {{total}}");
    expect(drive).toHaveBeenCalledWith(0);
    expect(window.localStorage.getItem(tourDoneKey("activity"))).toBeNull();
    onDestroyed?.();
    expect(window.localStorage.getItem(tourDoneKey("activity"))).toBe("1");
    rerender(<TourHost steps={GLOBAL_TOUR} shown={false} />);
    rerender(<TourHost steps={GLOBAL_TOUR} shown />);
    act(() => vi.advanceTimersByTime(1000));
    expect(overlay).toHaveBeenCalledTimes(1);
  });

  it("waits for a non-empty step list", () => {
    vi.useFakeTimers();
    const overlay = vi.fn(() => ({ drive: vi.fn() }));
    setTourOverlay(overlay as never);
    const { rerender } = render(<TourHost steps={[]} shown />);
    act(() => vi.advanceTimersByTime(1000));
    expect(overlay).not.toHaveBeenCalled();
    rerender(<TourHost steps={GLOBAL_TOUR} shown />);
    act(() => vi.advanceTimersByTime(600));
    expect(overlay).toHaveBeenCalledTimes(1);
  });
});
