import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "../../../../ipc/queryClient";
import type { Concept, ConceptMentionWithContext } from "../../../../ipc/records";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../../../test/bridge";
import { ConceptPanel, type ConceptPanelProps } from "./ConceptPanel";

let bridge: MockBridge;
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

const concept = (id: string, type: string, label: string): Concept => ({
  id, type, label, patient_id: type === "person" ? "7" : null, normalized: label.toLowerCase(), created_at: "2026-03-01T10:00:00+00:00",
});
const CONCEPTS = [concept("4", "person", "Mère"), concept("3", "theme", "Sommeil"), concept("9", "tag", "urgence"), concept("5", "emotion", "Colère")];
const mention = (id: string, extra: Partial<ConceptMentionWithContext> = {}): ConceptMentionWithContext => ({
  mention_id: id, note_id: "55", chunk_id: "120", from_pos: 4, to_pos: 11, source: "user", confidence: null,
  session_date: Date.UTC(2026, 2, 15, 9), note_snippet: "<p>Dort mal</p>", ...extra,
});

function show(handlers: Record<string, Handler>, props: Partial<ConceptPanelProps> = {}) {
  bridge = installBridge(handlers);
  const queryClient = createQueryClient();
  const ui = (p: Partial<ConceptPanelProps>) => (
    <QueryClientProvider client={queryClient}>
      <ConceptPanel patientId="7" {...props} {...p} />
    </QueryClientProvider>
  );
  const view = render(ui({}));
  return { rerender: (p: Partial<ConceptPanelProps>) => view.rerender(ui(p)) };
}
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const panel = () => screen.getByTestId("concept-panel");

describe("concept list", () => {
  it("shows the loading text, then the title, the count and one pill per concept in the order received", async () => {
    show({ list_patient_concepts: () => CONCEPTS });
    expect(panel().textContent).toBe("Chargement des concepts…");
    await screen.findByText("Concepts");
    expect(panel().textContent).toContain("4 repérés");
    const pills = within(panel()).getAllByRole("button");
    expect(pills.map((p) => [p.textContent, p.title, p.className, p.getAttribute("aria-pressed")])).toEqual([
      ["Mère · Personne", "Mère", "tv-concept-pill tv-concept-pill--person", "false"],
      ["Sommeil · Thème", "Sommeil", "tv-concept-pill tv-concept-pill--theme", "false"],
      ["urgence · Étiquette", "urgence", "tv-concept-pill tv-concept-pill--tag", "false"],
      ["Colère · emotion", "Colère", "tv-concept-pill tv-concept-pill--other", "false"],
    ]);
    expect(calls("list_patient_concepts")).toEqual([{ patientId: "7" }]);
    expect(calls("get_concept_mentions")).toEqual([]);
  });

  it.each<[string, Handler, string]>([
    ["a failed read", () => { throw "database not unlocked"; }, "Impossible de charger les concepts"],
    ["no concept", () => [], "Aucun concept trouvé pour ce patient."],
  ])("shows %s in place of the list", async (_label, read, text) => {
    show({ list_patient_concepts: read });
    await waitFor(() => expect(panel().textContent).toBe(text));
  });

  it("reads the list again for another patient", async () => {
    const { rerender } = show({ list_patient_concepts: (a) => (a?.patientId === "8" ? [concept("1", "tag", "autre")] : CONCEPTS) });
    await screen.findByText("Mère · Personne");
    rerender({ patientId: "8" });
    await screen.findByText("autre · Étiquette");
    expect(calls("list_patient_concepts")).toEqual([{ patientId: "7" }, { patientId: "8" }]);
  });

  it("hands a pill's id to the selection callback", async () => {
    const onConceptSelect = vi.fn();
    show({ list_patient_concepts: () => CONCEPTS }, { onConceptSelect });
    await userEvent.click(await screen.findByText("Sommeil · Thème"));
    expect(onConceptSelect.mock.calls).toEqual([["3"]]);
  });
});

describe("mentions of the selected concept", () => {
  it("reads up to 50 mentions and shows date, source, the cleaned snippet and the note link", async () => {
    const onNavigateToNote = vi.fn();
    show(
      {
        list_patient_concepts: () => CONCEPTS,
        get_concept_mentions: () => [
          mention("m1", { note_snippet: '<p onclick="x()">Dort <strong>mal</strong><img src=x onerror="alert(1)"></p><p>Suite <span data-concept-id="3" cla' }),
          mention("m2", { note_id: "56", session_date: null, note_snippet: "   ", source: "llm" }),
        ],
      },
      { selectedConceptId: "3", onNavigateToNote },
    );
    await screen.findByText("Sommeil · Thème");
    expect(screen.getByText("Sommeil · Thème").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Mentions associées", { exact: false }).querySelector("strong")?.textContent).toBe("Sommeil");
    const cards = await screen.findAllByRole("listitem");
    expect(calls("get_concept_mentions")).toEqual([{ patientId: "7", conceptId: "3", limit: 50 }]);
    const [first, second] = cards;
    expect(first.querySelector(".tv-concept-panel__mention-meta")?.textContent).toBe("15/03/2026user");
    expect(first.querySelector(".tv-concept-panel__snippet")?.innerHTML).toBe("<p>Dort <strong>mal</strong></p><p>Suite </p>");
    expect(second.querySelector(".tv-concept-panel__mention-meta")?.textContent).toBe("llm");
    expect(second.querySelector(".tv-concept-panel__snippet")).toBeNull();
    await userEvent.click(within(second).getByRole("button", { name: "Ouvrir la note" }));
    expect(onNavigateToNote.mock.calls).toEqual([["56"]]);
  });

  it("offers no note link without a navigation callback", async () => {
    show({ list_patient_concepts: () => CONCEPTS, get_concept_mentions: () => [mention("m1")] }, { selectedConceptId: "3" });
    await screen.findAllByRole("listitem");
    expect(screen.queryByRole("button", { name: "Ouvrir la note" })).toBeNull();
  });

  it("shows a failed read as no mention and tells the console", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    show({ list_patient_concepts: () => CONCEPTS, get_concept_mentions: () => { throw "no such table"; } }, { selectedConceptId: "4" });
    expect(await screen.findByText("Aucune mention trouvée.")).toBeTruthy();
    expect(consoleError.mock.calls.map((c) => c[0])).toEqual(["[ConceptPanel] failed to load mentions"]);
  });

  it("shows no mention block for an id outside the list, and reads none without a selection", async () => {
    const { rerender } = show({ list_patient_concepts: () => CONCEPTS, get_concept_mentions: () => [mention("m1")] }, { selectedConceptId: "77" });
    await screen.findByText("Sommeil · Thème");
    expect(screen.queryByText("Mentions associées", { exact: false })).toBeNull();
    rerender({ selectedConceptId: null });
    expect(calls("get_concept_mentions")).toEqual([{ patientId: "7", conceptId: "77", limit: 50 }]);
  });

  it("never follows a link inside a snippet", async () => {
    show(
      { list_patient_concepts: () => CONCEPTS, get_concept_mentions: () => [mention("m1", { note_snippet: '<p><a href="https://example.test">site</a> et <a href="javascript:alert(1)">x</a></p>' })] },
      { selectedConceptId: "3" },
    );
    const link = await screen.findByText("site");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    expect(screen.getByText("x").hasAttribute("href")).toBe(false);
    expect(link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }))).toBe(false);
  });
});
