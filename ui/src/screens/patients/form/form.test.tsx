import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../../components/AppProviders";
import { createQueryClient } from "../../../ipc/queryClient";
import { clearRecordsOnLock } from "../../../stores/lockReset";
import { usePatientDraftStore } from "../../../stores/patientDraftStore";
import { installBridge, removeBridge, type MockBridge } from "../../../test/bridge";
import { emptyForm, isValidPhone, toPatientInput, validateForm } from "./model";
import { PatientCreateWizard } from "./PatientCreateWizard";
import { PatientEditDialog } from "./PatientEditDialog";

let bridge: MockBridge;
const wrap = (node: React.ReactNode) => render(<AppProviders queryClient={createQueryClient()}>{node}</AppProviders>);
const lastArgs = (command: string) => bridge.calls.filter(([c]) => c === command).at(-1)?.[1];

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  usePatientDraftStore.getState().clear();
  bridge = installBridge({ list_tariffs: () => [] });
});
afterEach(removeBridge);

describe("field checks", () => {
  it.each([
    ["+33 (1) 23.45-67-89", true],
    ["1234-", false],
    ["((((((", false],
  ])("phone %j valid: %s", (phone, ok) => {
    expect(isValidPhone(phone)).toBe(ok);
  });

  it("reports the first-name rule before the e-mail one and both kinds of name faults", () => {
    const errors = validateForm({ ...emptyForm(), lastName: "Martin", email: "bad", preferredFirstName: "Léa 😀" }, "2026-01-10");
    expect(errors).toEqual({
      firstName: "patients.form.validation.first_name_required",
      email: "patients.form.validation.email_invalid",
      preferredFirstName: "patients.form.validation.no_emoji",
    });
  });

  it.each([
    ["2026-01-10", undefined],
    ["2026-01-11", "patients.form.validation.birth_date_in_future"],
  ])("birth date %s against today 2026-01-10", (birthDate, error) => {
    expect(validateForm({ ...emptyForm(), firstName: "A", lastName: "B", birthDate }, "2026-01-10").birthDate).toBe(error);
  });

  it("sends trimmed texts, nulls for blanks and no insurer sessions once the cover is off", () => {
    const input = toPatientInput({ ...emptyForm(), firstName: " Léa ", lastName: "Martin ", hasMutuelle: false, mutuelleSessionsCount: "8", defaultTariffId: "3" });
    expect(input).toMatchObject({ first_name: "Léa", last_name: "Martin", email: null, notes: null, mutuelle_sessions: 0, default_tariff_id: 3, sex: null });
  });
});

describe("creation wizard", () => {
  async function fillIdentity() {
    await userEvent.type(screen.getByLabelText("Prénom *"), "Léa");
    await userEvent.type(screen.getByLabelText("Nom *"), "Martin");
  }

  it("keeps Next disabled without names, then creates through the three steps", async () => {
    bridge.handlers.create_patient = (args) => ({ id: 7, ...(args?.input as object) });
    const onClose = vi.fn();
    wrap(<PatientCreateWizard onClose={onClose} />);
    const next = screen.getByRole("button", { name: "Suivant" });
    expect(next).toHaveProperty("disabled", true);
    expect(screen.queryByRole("alert")).toBeNull();
    await fillIdentity();
    await userEvent.click(next);
    expect(screen.getByText(/Étape 2\/3/)).toBeTruthy();
    await userEvent.type(screen.getByLabelText("Téléphone"), "06a12b345678");
    expect((screen.getByLabelText("Téléphone") as HTMLInputElement).value).toBe("0612345678");
    await userEvent.selectOptions(screen.getByLabelText("Mutuelle"), "yes");
    await userEvent.type(screen.getByLabelText("Séances par an"), "15");
    expect((screen.getByLabelText("Séances par an") as HTMLInputElement).value).toBe("12");
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.type(screen.getByLabelText("Notes"), "Première consultation");
    await userEvent.click(screen.getByRole("button", { name: "Créer le patient" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(lastArgs("create_patient")).toEqual({
      input: expect.objectContaining({ first_name: "Léa", last_name: "Martin", phone: "0612345678", mutuelle_sessions: 12, notes: "Première consultation" }),
    });
    expect(usePatientDraftStore.getState().draft).toBeNull();
  });

  it("shows an e-mail error live and blocks step 2 on it", async () => {
    wrap(<PatientCreateWizard onClose={() => {}} />);
    await fillIdentity();
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.type(screen.getByLabelText("E-mail"), "lea@invalid");
    expect(screen.getByRole("alert").textContent).toBe("Veuillez saisir une adresse e-mail valide.");
    expect(screen.getByRole("button", { name: "Suivant" })).toHaveProperty("disabled", true);
  });

  it("shows the backend's own text on a failed creation and stays on the last step with the data", async () => {
    bridge.handlers.create_patient = () => {
      throw { Database: "database is locked" };
    };
    const onClose = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    wrap(<PatientCreateWizard onClose={onClose} />);
    await fillIdentity();
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.click(screen.getByRole("button", { name: "Créer le patient" }));
    expect(await screen.findByText("Impossible d'enregistrer le patient")).toBeTruthy();
    expect(await screen.findByText("database is locked")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText(/Étape 3\/3/)).toBeTruthy();
  });

  it.each([
    // An address the form lets through but the backend refuses, and a phone over its 20 characters.
    ["E-mail", "lea@exemple.fr.", "[email] format is invalid", "Veuillez saisir une adresse e-mail valide."],
    ["Téléphone", "+33 1 23 45 67 89 00 11", "[phone] must be at most 20 characters", "Veuillez saisir un numéro de téléphone valide."],
  ])("a refused %s goes back to its step with the refusal under the field, keeps what was typed and saves nothing", async (label, typed, refusal, text) => {
    bridge.handlers.create_patient = () => {
      throw { ValidationError: refusal };
    };
    const onClose = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    wrap(<PatientCreateWizard onClose={onClose} />);
    await fillIdentity();
    await userEvent.keyboard("{Enter}");
    await userEvent.type(screen.getByLabelText(label), typed);
    await userEvent.keyboard("{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: "Créer le patient" }));
    await waitFor(() => expect(screen.getByText(/Étape 2\/3/)).toBeTruthy());
    const field = screen.getByLabelText(label) as HTMLInputElement;
    expect(field.value).toBe(typed);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    await waitFor(() => expect(document.activeElement).toBe(field));
    const note = document.getElementById(field.getAttribute("aria-describedby") ?? "");
    expect(note?.textContent).toContain(text);
    expect(note?.getAttribute("role")).toBe("alert");
    expect(screen.getByRole("button", { name: "Suivant" })).toHaveProperty("disabled", true);
    expect(onClose).not.toHaveBeenCalled();
    expect(bridge.calls.filter(([c]) => c === "create_patient")).toHaveLength(1);
    // Changing the field lifts the refusal.
    await userEvent.type(field, "{Backspace}");
    expect(field.getAttribute("aria-invalid")).toBeNull();
  });

  it("keeps the draft in memory only, restores it on return and drops it on lock", async () => {
    const first = wrap(<PatientCreateWizard onClose={() => {}} />);
    await fillIdentity();
    await waitFor(() => expect(usePatientDraftStore.getState().draft?.lastName).toBe("Martin"), { timeout: 2000 });
    expect(await screen.findByTestId("draft-saved")).toBeTruthy();
    const stored = JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    expect(stored).not.toContain("Martin");
    first.unmount();

    wrap(<PatientCreateWizard onClose={() => {}} />);
    expect((screen.getByLabelText("Nom *") as HTMLInputElement).value).toBe("Martin");

    act(() => clearRecordsOnLock(createQueryClient()));
    expect(usePatientDraftStore.getState().draft).toBeNull();
  });

  it("a restored draft over the insurer maximum shows the error and blocks step 2", async () => {
    usePatientDraftStore.getState().save({ ...emptyForm(), firstName: "A", lastName: "B", hasMutuelle: true, mutuelleSessionsCount: "15" });
    wrap(<PatientCreateWizard onClose={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    expect(screen.getByRole("alert").textContent).toBe("Le nombre de séances remboursées ne peut pas dépasser 12.");
    expect(screen.getByRole("button", { name: "Suivant" })).toHaveProperty("disabled", true);
  });
});

describe("creation wizard: keyboard, focus, dates and draft", () => {
  async function fillIdentity() {
    await userEvent.type(screen.getByLabelText("Prénom *"), "Léa");
    await userEvent.type(screen.getByLabelText("Nom *"), "Martin");
  }

  it("focuses the first field of each step, and Enter moves on only when the step is valid", async () => {
    wrap(<PatientCreateWizard onClose={() => {}} />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Prénom *")));
    await userEvent.keyboard("{Enter}");
    expect(screen.getByText(/Étape 1\/3/)).toBeTruthy();
    await fillIdentity();
    await userEvent.keyboard("{Enter}");
    expect(screen.getByText(/Étape 2\/3/)).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("E-mail")));
    await userEvent.type(screen.getByLabelText("E-mail"), "lea@invalid{Enter}");
    expect(screen.getByText(/Étape 2\/3/)).toBeTruthy();
    await userEvent.clear(screen.getByLabelText("E-mail"));
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Notes")));
    expect(bridge.calls.some(([c]) => c === "create_patient")).toBe(false);
  });

  it("scrolls a new step back to its top", async () => {
    const { container } = wrap(
      <div data-testid="scroller">
        <PatientCreateWizard onClose={() => {}} />
      </div>,
    );
    const scroller = container.querySelector("[data-testid=scroller]") as HTMLElement;
    await fillIdentity();
    scroller.scrollTop = 400;
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(scroller.scrollTop).toBe(0));
  });

  it.each([
    ["31021990", "Date invalide. Saisissez-la au format JJ/MM/AAAA."],
    ["01012999", "La date de naissance doit être passée."],
  ])("a birth date typed %s shows %j under the field and blocks the step", async (keys, text) => {
    wrap(<PatientCreateWizard onClose={() => {}} />);
    await fillIdentity();
    const date = screen.getByLabelText("Date de naissance");
    await userEvent.type(date, keys);
    expect(document.getElementById(date.getAttribute("aria-describedby") ?? "")?.textContent).toBe(text);
    expect(date.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByRole("button", { name: "Suivant" })).toHaveProperty("disabled", true);
  });

  it.each([
    ["leaving the field", "{Tab}"],
    ["Enter in it", "{Enter}"],
  ])("says nothing of a date being typed until %s", async (_how, keys) => {
    wrap(<PatientCreateWizard onClose={() => {}} />);
    await fillIdentity();
    const date = screen.getByLabelText("Date de naissance");
    await userEvent.type(date, "1403");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Suivant" })).toHaveProperty("disabled", true);
    await userEvent.keyboard(keys);
    expect(screen.getByRole("alert").textContent).toBe("Date invalide. Saisissez-la au format JJ/MM/AAAA.");
    expect(screen.getByText(/Étape 1\/3/)).toBeTruthy();
    await userEvent.type(date, "1985");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Suivant" })).toHaveProperty("disabled", false);
  });

  it("sends the birth date typed in day/month/year order as YYYY-MM-DD", async () => {
    bridge.handlers.create_patient = (args) => ({ id: 8, ...(args?.input as object) });
    wrap(<PatientCreateWizard onClose={() => {}} />);
    await fillIdentity();
    await userEvent.type(screen.getByLabelText("Date de naissance"), "14031985{Enter}");
    await userEvent.keyboard("{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: "Créer le patient" }));
    await waitFor(() => expect(lastArgs("create_patient")).toEqual({ input: expect.objectContaining({ birth_date: "1985-03-14" }) }));
  });

  it("shows the draft line only once something is typed, and Annuler drops the draft", async () => {
    const onClose = vi.fn();
    const first = wrap(<PatientCreateWizard onClose={onClose} />);
    await new Promise((r) => setTimeout(r, 700));
    expect(screen.queryByTestId("draft-saved")).toBeNull();
    expect(usePatientDraftStore.getState().draft).toBeNull();
    await fillIdentity();
    expect(await screen.findByTestId("draft-saved", {}, { timeout: 2000 })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(onClose).toHaveBeenCalled();
    expect(usePatientDraftStore.getState().draft).toBeNull();
    first.unmount();
    await new Promise((r) => setTimeout(r, 600));
    expect(usePatientDraftStore.getState().draft).toBeNull();
    wrap(<PatientCreateWizard onClose={() => {}} />);
    expect((screen.getByLabelText("Nom *") as HTMLInputElement).value).toBe("");
    expect(screen.queryByText("Brouillon repris là où vous l'aviez laissé.")).toBeNull();
  });

  it("says when a draft is picked up again and can discard it", async () => {
    usePatientDraftStore.getState().save({ ...emptyForm(), firstName: "Léa", lastName: "Martin" });
    wrap(<PatientCreateWizard onClose={() => {}} />);
    expect(screen.getByText("Brouillon repris là où vous l'aviez laissé.")).toBeTruthy();
    expect(screen.queryByTestId("draft-saved")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Effacer le brouillon" }));
    expect((screen.getByLabelText("Nom *") as HTMLInputElement).value).toBe("");
    expect(usePatientDraftStore.getState().draft).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Prénom *")));
  });
});

describe("edit dialog", () => {
  const patient = { id: 4, first_name: "Marie", last_name: "Martin", preferred_first_name: "Léa", mutuelle_sessions: 5, email: null, phone: "0601020304" };

  it("is filled from the patient, shows the required-name error only on submit, then updates", async () => {
    bridge.handlers.get_patient = () => patient;
    bridge.handlers.update_patient = (args) => args?.input;
    const onClose = vi.fn();
    wrap(<PatientEditDialog patientId="4" open onClose={onClose} />);
    const dialog = await screen.findByRole("dialog");
    expect((within(dialog).getByLabelText("Séances par an") as HTMLInputElement).value).toBe("5");
    await userEvent.clear(within(dialog).getByLabelText("Prénom *"));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    await userEvent.click(within(dialog).getByRole("button", { name: "Mettre à jour le patient" }));
    expect(within(dialog).getByRole("alert").textContent).toBe("Le prénom est obligatoire");
    await waitFor(() => expect(document.activeElement).toBe(within(dialog).getByLabelText("Prénom *")));
    expect(bridge.calls.some(([c]) => c === "update_patient")).toBe(false);
    await userEvent.type(within(dialog).getByLabelText("Prénom *"), "Marion");
    await userEvent.click(within(dialog).getByRole("button", { name: "Mettre à jour le patient" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(lastArgs("update_patient")).toEqual({ input: expect.objectContaining({ id: 4, first_name: "Marion", mutuelle_sessions: 5, phone: "0601020304", email: null }) });
    expect(await screen.findByText("Patient mis à jour.")).toBeTruthy();
  });

  it("lets the yearly quota be cleared and typed anew, and saves a cleared one as none", async () => {
    bridge.handlers.get_patient = () => patient;
    bridge.handlers.update_patient = (args) => args?.input;
    const onClose = vi.fn();
    wrap(<PatientEditDialog patientId="4" open onClose={onClose} />);
    const dialog = await screen.findByRole("dialog");
    const quota = within(dialog).getByLabelText("Séances par an") as HTMLInputElement;
    await userEvent.clear(quota);
    expect(quota.value).toBe("");
    await userEvent.type(quota, "12");
    expect(quota.value).toBe("12");
    await userEvent.clear(quota);
    await userEvent.click(within(dialog).getByRole("button", { name: "Mettre à jour le patient" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(lastArgs("update_patient")).toEqual({ input: expect.objectContaining({ id: 4, mutuelle_sessions: 0 }) });
  });

  it("puts the backend's refusal under its field, keeps the dialog open and what was typed", async () => {
    bridge.handlers.get_patient = () => patient;
    bridge.handlers.update_patient = () => {
      throw { ValidationError: "[email] format is invalid" };
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    const onClose = vi.fn();
    wrap(<PatientEditDialog patientId="4" open onClose={onClose} />);
    const dialog = await screen.findByRole("dialog");
    await userEvent.type(within(dialog).getByLabelText("E-mail"), "marie@exemple.fr.");
    await userEvent.click(within(dialog).getByRole("button", { name: "Mettre à jour le patient" }));
    const email = within(dialog).getByLabelText("E-mail") as HTMLInputElement;
    await waitFor(() => expect(email.getAttribute("aria-invalid")).toBe("true"));
    expect(document.getElementById(email.getAttribute("aria-describedby") ?? "")?.textContent).toContain("Veuillez saisir une adresse e-mail valide.");
    await waitFor(() => expect(document.activeElement).toBe(email));
    expect(email.value).toBe("marie@exemple.fr.");
    expect(onClose).not.toHaveBeenCalled();
  });

  it("says when the patient cannot be read and closes, instead of loading for ever", async () => {
    bridge.handlers.get_patient = () => {
      throw { NotFound: "patient 4 not found" };
    };
    const onClose = vi.fn();
    wrap(<PatientEditDialog patientId="4" open onClose={onClose} />);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("alert").textContent).toBe("Impossible de charger le patient");
    expect(screen.queryByText("Chargement du patient…")).toBeNull();
    const footerClose = within(dialog).getAllByRole("button", { name: "Fermer" }).find((b) => b.textContent === "Fermer");
    await userEvent.click(footerClose!);
    expect(onClose).toHaveBeenCalled();
  });
});
