import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../../components/AppProviders";
import { createQueryClient } from "../../../ipc/queryClient";
import { renderApp } from "../../../test/renderApp";
import { useNavigationStore } from "../../../stores/navigationStore";
import { installBridge, removeBridge, type MockBridge } from "../../../test/bridge";
import { tourDoneKey } from "../../../shared/tours";
import { avatarColorForId, initials } from "../../../components/names";
import type { PatientListItem } from "../../../ipc/records";
import { PatientListPage } from "./PatientListPage";

let bridge: MockBridge;
const row = (id: number, first: string, last: string, extra: Partial<PatientListItem> = {}): PatientListItem => ({
  id,
  first_name: first,
  last_name: last,
  preferred_first_name: null,
  default_tariff_id: null,
  email: null,
  phone: null,
  created_at: "2026-01-05T09:00:00+00:00",
  session_count: 0,
  last_session_date: null,
  remaining_mutuelle: 0,
  has_portal_space: false,
  ...extra,
});
const many = (n: number) => Array.from({ length: n }, (_, i) => row(i + 1, `P${String(i + 1).padStart(2, "0")}`, "Nom"));
const wrap = (onOpen = vi.fn(), onAdd = vi.fn()) =>
  render(
    <AppProviders queryClient={createQueryClient()}>
      <PatientListPage onAdd={onAdd} onOpen={onOpen} />
    </AppProviders>,
  );
const names = () => screen.getAllByTestId("patient-row").map((r) => within(r).getByRole("link").textContent);

beforeEach(() => {
  localStorage.clear();
  bridge = installBridge({});
});
afterEach(removeBridge);

describe("patient list", () => {
  it("lists by name order preference, counts new patients and shows badges", async () => {
    localStorage.setItem("settings.patient_name_display_order", "last_first");
    bridge.handlers.get_all_patients = () => [
      row(1, "Marie", "Martin", { preferred_first_name: "Léa", session_count: 3, remaining_mutuelle: 2 }),
      row(2, "Zoé", "Abel", { session_count: 1 }),
    ];
    wrap();
    await screen.findAllByTestId("patient-row");
    expect(names()).toEqual(["Abel Zoé", "Martin Léa"]);
    expect(screen.getByText("2 patients · 1 nouveau")).toBeTruthy();
    expect(screen.getByText("Mutuelle · 2")).toBeTruthy();
    expect(screen.getByText("Actif")).toBeTruthy();
    expect(initials(row(1, "Marie", "Martin", { preferred_first_name: "Léa" }))).toBe("LM"); // the initials of the name shown beside them
  });

  it("pages by ten and flips the sort direction from the header", async () => {
    bridge.handlers.get_all_patients = () => many(25);
    wrap();
    await screen.findAllByTestId("patient-row");
    expect(screen.getByText("1-10 sur 25")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Précédent" })).toHaveProperty("disabled", true);
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    expect(screen.getByText("Page 3/3")).toBeTruthy();
    expect(names()).toHaveLength(5);
    await userEvent.click(screen.getByRole("button", { name: "Trier par Nom, ordre décroissant" }));
    expect(screen.getByText("Page 1/3")).toBeTruthy();
    expect(names()[0]).toBe("P25 Nom");
  });

  // "Nom" is the last name, then the first name, in French collation whatever the display order
  // or the interface's language: accents and case fold, both ways.
  it.each([
    ["first_last", "fr"],
    ["last_first", "en"],
  ])("sorts by last name then first name in French collation (%s, %s)", async (nameOrder, language) => {
    localStorage.setItem("settings.patient_name_display_order", nameOrder);
    const { i18n } = await import("../../../i18n");
    await i18n.changeLanguage(language);
    try {
      bridge.handlers.get_all_patients = () => [
        row(1, "Zoé", "Martin"),
        row(2, "émile", "Éluard"),
        row(3, "Anne", "martin"),
        row(4, "Étienne", "Roux", { preferred_first_name: "Tienou" }),
        row(5, "Bruno", "Eluard"),
        row(6, "Léa", "Durand"),
        row(7, "Ève", "de Villiers"),
      ];
      wrap();
      await screen.findAllByTestId("patient-row");
      const ascending = [
        ["de Villiers", "Ève"],
        ["Durand", "Léa"],
        ["Eluard", "Bruno"],
        ["Éluard", "émile"],
        ["martin", "Anne"],
        ["Martin", "Zoé"],
        ["Roux", "Tienou"],
      ].map(([last, first]) => (nameOrder === "last_first" ? `${last} ${first}` : `${first} ${last}`));
      expect(names()).toEqual(ascending);
      const label = language === "fr" ? "Trier par Nom, ordre décroissant" : "Sort by Name, descending";
      await userEvent.click(screen.getByRole("button", { name: label }));
      expect(names()).toEqual([...ascending].reverse());
    } finally {
      await i18n.changeLanguage("fr");
    }
  });

  it("searches the trimmed text after the pause and lists all for blanks", async () => {
    bridge.handlers.get_all_patients = () => many(3);
    bridge.handlers.search_patients = () => [row(9, "Léa", "Martin")];
    wrap();
    await screen.findAllByTestId("patient-row");
    const box = screen.getByRole("searchbox", { name: "Rechercher par prénom ou nom" });
    await userEvent.type(box, "   ");
    await new Promise((r) => setTimeout(r, 300));
    expect(bridge.calls.some(([c]) => c === "search_patients")).toBe(false);
    await userEvent.type(box, " mart ");
    await waitFor(() => expect(names()).toEqual(["Léa Martin"]));
    expect(bridge.calls.filter(([c]) => c === "search_patients")).toEqual([["search_patients", { query: "mart" }]]);
    bridge.handlers.search_patients = () => [];
    await userEvent.type(box, "x");
    expect(await screen.findByText("Aucun résultat")).toBeTruthy();
  });

  it("filters on remaining insurer sessions and on portal spaces", async () => {
    bridge.handlers.get_all_patients = () => [row(1, "Ana", "A", { has_portal_space: true }), row(2, "Ben", "B"), row(3, "Cid", "C")];
    bridge.handlers.get_patients_with_remaining_mutuelle = () => [{ id: 1 }, { id: 3 }];
    wrap();
    await screen.findAllByTestId("patient-row");
    await userEvent.click(screen.getByRole("button", { name: "Séances mutuelle restantes" }));
    await waitFor(() => expect(names()).toEqual(["Ana A", "Cid C"]));
    await userEvent.click(screen.getByRole("button", { name: "Sans espace patient" }));
    expect(names()).toEqual(["Cid C"]);
  });

  it("shows the first-run empty state, also when the load fails", async () => {
    bridge.handlers.get_all_patients = () => {
      throw "database locked";
    };
    const onAdd = vi.fn();
    wrap(vi.fn(), onAdd);
    expect(await screen.findByText("Aucun patient pour le moment")).toBeTruthy();
    await userEvent.click(screen.getAllByRole("button", { name: "Ajouter un patient" }).at(-1)!);
    expect(onAdd).toHaveBeenCalled();
  });

  it("opens a patient from its link and from a double click", async () => {
    bridge.handlers.get_all_patients = () => [row(5, "Léa", "Martin")];
    const onOpen = vi.fn();
    wrap(onOpen);
    const link = await screen.findByRole("link", { name: "Léa Martin" });
    await userEvent.click(link);
    await userEvent.dblClick(screen.getByTestId("patient-row").querySelector("td:nth-child(2)")!);
    expect(onOpen.mock.calls).toEqual([[5], [5]]);
  });

  it("confirms a deletion, stays open on failure, and moves back a page once the last row goes", async () => {
    let rows = many(21).map((r) => ({ ...r, session_count: 2 }));
    bridge.handlers.get_all_patients = () => rows;
    let fail = true;
    bridge.handlers.delete_patient = (args) => {
      if (fail) throw { Database: "disk I/O error" };
      rows = rows.filter((r) => r.id !== args?.id);
      return null;
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    wrap();
    await screen.findAllByTestId("patient-row");
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    expect(names()).toEqual(["P21 Nom"]);
    await userEvent.click(screen.getByRole("button", { name: "Plus d'actions" }));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Supprimer" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Supprimer P21 Nom ? 2 séances rattachées. Cette action est irréversible.")).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "Supprimer" }));
    expect(await screen.findByText("Impossible d'enregistrer le patient")).toBeTruthy();
    expect(screen.getByRole("dialog")).toBeTruthy();
    fail = false;
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Supprimer" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(screen.getByText("Page 2/2")).toBeTruthy());
    expect(bridge.calls.filter(([c]) => c === "delete_patient").at(-1)).toEqual(["delete_patient", { id: 21 }]);
  });

  it("edits from the row menu and starts the page afresh after a save", async () => {
    bridge.handlers.get_all_patients = () => many(12);
    bridge.handlers.get_patient = () => ({ id: 12, first_name: "P12", last_name: "Nom", mutuelle_sessions: 0 });
    bridge.handlers.update_patient = (args) => args?.input;
    wrap();
    await screen.findAllByTestId("patient-row");
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    await userEvent.click(screen.getAllByRole("button", { name: "Plus d'actions" }).at(-1)!);
    await userEvent.click(await screen.findByRole("menuitem", { name: "Modifier" }));
    const dialog = await screen.findByRole("dialog", { name: "Modifier les informations du patient" });
    await userEvent.type(within(dialog).getByLabelText("Ville"), "Lyon");
    await userEvent.click(within(dialog).getByRole("button", { name: "Mettre à jour le patient" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.calls.find(([c]) => c === "update_patient")?.[1]).toEqual({ input: expect.objectContaining({ id: 12, address_city: "Lyon" }) });
    expect(await screen.findByText("Page 1/2")).toBeTruthy();
  });

  it("adds a patient on Ctrl+N, except while typing in the search box", async () => {
    bridge.handlers.get_all_patients = () => [row(1, "Léa", "Martin")];
    const onAdd = vi.fn();
    wrap(vi.fn(), onAdd);
    await screen.findAllByTestId("patient-row");
    await userEvent.click(screen.getByRole("searchbox"));
    await userEvent.keyboard("{Control>}n{/Control}");
    expect(onAdd).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("heading", { name: "Patients" }));
    await userEvent.keyboard("{Control>}n{/Control}");
    expect(onAdd).toHaveBeenCalledTimes(1);
  });

  it("colours avatars by the id's djb2 hash", () => {
    // 5381*33+"1"(49) = 177622 -> 177622 % 4 = 2
    expect(avatarColorForId(1)).toBe("pink");
  });
});

describe("patient list route", () => {
  it("resets the patient navigation when focus comes back to the list", async () => {
    localStorage.setItem(tourDoneKey("global"), "1");
    bridge.handlers.get_onboarding_status = () => ({ completed: true });
    bridge.handlers.get_all_patients = () => [row(1, "Léa", "Martin")];
    renderApp("/patients", { unlocked: true });
    await screen.findAllByTestId("patient-row");
    const nav = useNavigationStore.getState();
    nav.setSelectedPatientId(1);
    nav.setPatientView("edit");
    nav.setInitialPatientTab("notes");
    nav.setInitialPatientSessionId(4);
    screen.getByRole("searchbox").focus();
    expect(useNavigationStore.getState()).toMatchObject({
      selectedPatientId: null,
      patientView: "list",
      initialPatientTab: "overview",
      initialPatientSessionId: null,
    });
  });
});
