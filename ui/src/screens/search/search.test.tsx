import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import type { NoteHit, PatientHit, SearchGlobalResult } from "../../ipc/records";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { useNavigationStore } from "../../stores/navigationStore";
import { SearchPalette } from "./SearchPalette";
import { SearchResultsPage } from "./SearchResultsPage";
import { cleanSnippet, flattenResults, highlightParts } from "./searchText";

const patient = (id: number, first = `P${id}`, last = "Nom", preferred: string | null = null): PatientHit => ({
  patient_id: id, first_name: first, last_name: last, snippet: null, preferred_first_name: preferred,
});
const note = (id: number, extra: Partial<NoteHit> = {}): NoteHit => ({
  note_id: id,
  patient_id: 9,
  patient_first_name: "Jean",
  patient_last_name: "Dupont",
  session_date: "2025-03-05T14h30",
  chunk_id: id * 10,
  chunk_index: 0,
  snippet: "Angoisse au   réveil",
  score: 1,
  match_source: "lexical",
  patient_preferred_first_name: null,
  ...extra,
});

describe("search texts", () => {
  it("shows snippets as the plain text they are, runs of space made one", () => {
    // What looks like markup in a plain snippet is text the practitioner typed.
    expect(cleanSnippet("  un\n\tdeux   <b>trois</b> &amp; 4 < 5  ")).toBe("un deux <b>trois</b> &amp; 4 < 5");
    expect(cleanSnippet(null)).toBe("");
    expect(cleanSnippet("   ")).toBe("");
  });

  it("marks the query as typed, ignoring case but not accents", () => {
    expect(highlightParts("Thème et theme", "THÈME")).toEqual([
      { text: "Thème", marked: true },
      { text: " et theme", marked: false },
    ]);
    expect(highlightParts("a.b axb", ".")).toEqual([
      { text: "a", marked: false },
      { text: ".", marked: true },
      { text: "b axb", marked: false },
    ]);
    expect(highlightParts("  ab x", "  ab ")).toEqual([
      { text: "  ab ", marked: true },
      { text: "x", marked: false },
    ]);
    expect(highlightParts("texte", "   ")).toEqual([{ text: "texte", marked: false }]);
  });

  it("flattens patients first, then notes with their date in the interface's language", () => {
    const result: SearchGlobalResult = { patients: [patient(1, "Zoé", "Martin")], notes: [note(5), note(6, { session_date: "soon", match_source: null })] };
    const fr = flattenResults(result, "fr");
    expect(fr.map((e) => [e.kind, e.id, e.label])).toEqual([
      ["patient", "1", "Zoé Martin"],
      ["note", "5", "Jean Dupont · 05/03/2025"],
      ["note", "6", "Jean Dupont"],
    ]);
    expect(fr[1].snippet).toBe("Angoisse au réveil");
    expect(fr[2].matchSource).toBe("lexical");
    expect(flattenResults(result, "en")[1].label).toBe("Jean Dupont · 05/03/2025");
  });

  it("names a person by the first name they go by, patients and notes alike", () => {
    const result: SearchGlobalResult = {
      patients: [patient(1, "Étienne", "Roux", "Tienou"), patient(2, "Inès", "Aubert", "  ")],
      notes: [note(5, { patient_first_name: "Étienne", patient_last_name: "Roux", patient_preferred_first_name: "Tienou" })],
    };
    expect(flattenResults(result, "fr").map((e) => e.label)).toEqual(["Tienou Roux", "Inès Aubert", "Tienou Roux · 05/03/2025"]);
  });
});

describe("search palette", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge = installBridge({});
  });
  afterEach(() => {
    vi.useRealTimers();
    removeBridge();
  });

  const wrap = (onNavigate = vi.fn(), onSeeAll = vi.fn()) => {
    render(
      <AppProviders queryClient={createQueryClient()}>
        <SearchPalette onNavigate={onNavigate} onSeeAll={onSeeAll} />
      </AppProviders>,
    );
    return { onNavigate, onSeeAll, input: screen.getByRole("combobox") };
  };
  const type = async (input: HTMLElement, text: string) => {
    await act(async () => {
      fireEvent.change(input, { target: { value: text } });
    });
  };
  const settle = async (ms = 300) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  const searches = () => bridge.calls.filter(([c]) => c === "search_global").map(([, a]) => a?.query);

  it("waits for two characters and 250 ms, then sends only the latest text untrimmed", async () => {
    bridge.handlers.search_global = () => ({ patients: [patient(1)], notes: [] });
    const { input } = wrap();
    fireEvent.focus(input);
    await type(input, "a");
    expect(screen.getByText("Saisissez au moins 2 caractères pour lancer la recherche.")).toBeTruthy();
    await settle();
    expect(searches()).toEqual([]);
    await type(input, "ab");
    expect(screen.getByText("Recherche dans les patients et les notes…")).toBeTruthy();
    await settle(100);
    await type(input, "  abc ");
    await settle();
    expect(searches()).toEqual(["  abc "]);
    expect(screen.getAllByRole("option")).toHaveLength(1);
  });

  it("shows five entries with a see-all button, wraps the highlight and chooses with Enter", async () => {
    bridge.handlers.search_global = () => ({ patients: [1, 2, 3, 4].map((i) => patient(i)), notes: [note(5), note(6)] });
    const { input, onNavigate, onSeeAll } = wrap();
    fireEvent.focus(input);
    await type(input, "no");
    await settle();
    const options = screen.getAllByRole("option");
    expect(options).toHaveLength(5);
    expect(options[4].textContent).toContain("Notes");
    expect(input.getAttribute("aria-activedescendant")).toBe("global-search-option-0");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(input.getAttribute("aria-activedescendant")).toBe("global-search-option-4");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(input.getAttribute("aria-activedescendant")).toBe("global-search-option-0");
    fireEvent.click(screen.getByRole("button", { name: "Afficher tous les résultats" }));
    expect(onSeeAll).toHaveBeenCalledWith("no");
    fireEvent.focus(input);
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onNavigate).toHaveBeenCalledWith(expect.objectContaining({ kind: "note", id: "5", patientId: "9" }));
    expect((input as HTMLInputElement).value).toBe("");
  });

  it("shows a snippet as text with the match marked, never as markup", async () => {
    const typed = 'angoisse <img src="x" onerror="window.__hit=1"> & <b>gras</b>';
    bridge.handlers.search_global = () => ({ patients: [], notes: [note(5, { snippet: typed })] });
    const { input } = wrap();
    fireEvent.focus(input);
    await type(input, "angoisse");
    await settle();
    const [option] = screen.getAllByRole("option");
    expect(option.querySelector("img, b")).toBeNull();
    expect(option.textContent).toContain(typed);
    const marked = option.querySelector("mark");
    expect(marked?.textContent).toBe("angoisse");
  });

  it("shows the error text on failure and Escape empties and closes", async () => {
    bridge.handlers.search_global = () => {
      throw { Unauthorized: "[require_unlocked_database] unauthorized" };
    };
    const { input } = wrap();
    fireEvent.focus(input);
    await type(input, "ab");
    await settle();
    expect(screen.getByText("La recherche globale est temporairement indisponible. Réessayez.")).toBeTruthy();
    fireEvent.keyDown(input, { key: "Escape" });
    expect((input as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(input.getAttribute("aria-expanded")).toBe("false");
  });

  it("exactly five entries give no see-all button; no entry gives the empty text", async () => {
    let answer: SearchGlobalResult = { patients: [1, 2, 3, 4, 5].map((i) => patient(i)), notes: [] };
    bridge.handlers.search_global = () => answer;
    const { input } = wrap();
    fireEvent.focus(input);
    await type(input, "ab");
    await settle();
    expect(screen.getAllByRole("option")).toHaveLength(5);
    expect(screen.queryByText("Afficher tous les résultats")).toBeNull();
    answer = { patients: [], notes: [] };
    await type(input, "abz");
    await settle();
    expect(screen.getByText("Aucun résultat")).toBeTruthy();
  });
});

describe("search results page", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = installBridge({ search_global: () => ({ patients: [patient(1, "Inès", "Aubert")], notes: [] }) });
    useNavigationStore.getState().setSearchQuery("aubert");
  });
  afterEach(() => {
    removeBridge();
    useNavigationStore.getState().setSearchQuery("");
  });

  const renderPage = () => {
    const root = createRootRoute({ component: Outlet });
    const router = createRouter({
      routeTree: root.addChildren([createRoute({ getParentRoute: () => root, path: "/search", component: SearchResultsPage })]),
      history: createMemoryHistory({ initialEntries: ["/search"] }),
    });
    render(
      <AppProviders queryClient={createQueryClient()}>
        <RouterProvider router={router} />
      </AppProviders>,
    );
  };
  const unavailable = "La recherche par le sens n'est pas disponible dans cette version : les résultats contiennent les mots recherchés.";

  it.each([
    ["a build without a model source says so once and still finds words", false, 1],
    ["a build with a model source says nothing of it", true, 0],
  ])("%s", async (_name, semantic, notices) => {
    bridge.handlers.get_search_capabilities = () => ({ semantic });
    renderPage();
    await waitFor(() => expect(document.querySelector(".tv-search-result")?.textContent).toContain("Inès Aubert"));
    await waitFor(() => expect(bridge.calls.some(([c]) => c === "get_search_capabilities")).toBe(true));
    await act(async () => {
      await Promise.resolve();
    });
    expect(screen.queryAllByText(unavailable)).toHaveLength(notices);
    expect(screen.queryByText("Aucun résultat")).toBeNull();
  });
});
