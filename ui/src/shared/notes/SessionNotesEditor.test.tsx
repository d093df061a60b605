import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { noteEditorOf, typeInNote } from "../../test/editorDom";
import SessionNotesEditor, { type SessionNotesEditorProps } from "./SessionNotesEditor";

function setup(props: Partial<SessionNotesEditorProps> = {}) {
  const onChange = vi.fn<(markup: string) => void>();
  const view = render(<SessionNotesEditor label="Notes" value="<p>texte</p>" onChange={onChange} {...props} />);
  const area = screen.getByRole("textbox", { name: "Notes" });
  const rerender = (next: Partial<SessionNotesEditorProps>) =>
    view.rerender(<SessionNotesEditor label="Notes" value="<p>texte</p>" onChange={onChange} {...props} {...next} />);
  return { area, onChange, rerender, editor: noteEditorOf(area) };
}
const last = (fn: ReturnType<typeof vi.fn>) => fn.mock.calls.at(-1)?.[0];
const tool = (name: string) => screen.getByRole("button", { name });

describe("note editor toolbar", () => {
  it("shows its buttons in order with their tooltips, then the AI label and two inert chips", () => {
    setup();
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => [b.textContent, b.getAttribute("title")])).toEqual([
      ["B", "Gras"], ["I", "Italique"], ["H2", "Titre H2"], ["H3", "Titre H3"], ["• Liste", "Liste à puces"],
      ["1.", "Liste numérotée"], ["❝", "Citation"], ["↶", "Annuler"], ["↷", "Rétablir"],
    ]);
    const toolbar = screen.getByRole("toolbar");
    expect(toolbar.textContent).toContain("IA");
    for (const chip of ["Synthèse", "Détection"]) {
      const element = screen.getByText(chip);
      expect([element.tagName, element.getAttribute("title")]).toEqual(["SPAN", "Bientôt disponible"]);
    }
  });

  // Marks apply to the selected word, blocks to the line the cursor is on.
  it.each([
    ["Gras", "word", "<p><strong>texte</strong></p>"],
    ["Italique", "word", "<p><em>texte</em></p>"],
    ["Titre H2", "cursor", "<h2>texte</h2>"],
    ["Titre H3", "cursor", "<h3>texte</h3>"],
    ["Liste à puces", "cursor", "<ul><li><p>texte</p></li></ul>"],
    ["Liste numérotée", "cursor", "<ol><li><p>texte</p></li></ol>"],
    ["Citation", "cursor", "<blockquote><p>texte</p></blockquote>"],
  ])("%s toggles its format on the %s, shows itself pressed and reports the markup", async (name, where, markup) => {
    const { editor, onChange } = setup();
    act(() => void editor.commands.setTextSelection(where === "word" ? { from: 1, to: 6 } : 3));
    expect(tool(name).getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(tool(name));
    expect(last(onChange)).toBe(markup);
    expect(tool(name).getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(tool(name));
    expect([last(onChange), tool(name).getAttribute("aria-pressed")]).toEqual(["<p>texte</p>", "false"]);
  });

  it("undoes and redoes the practitioner's edits", async () => {
    const { area, onChange } = setup();
    act(() => typeInNote(area, " ajouté"));
    expect(last(onChange)).toBe("<p>texte ajouté</p>");
    await userEvent.click(tool("Annuler"));
    expect(last(onChange)).toBe("<p>texte</p>");
    await userEvent.click(tool("Rétablir"));
    expect(last(onChange)).toBe("<p>texte ajouté</p>");
  });
});

describe("note editor value", () => {
  it("takes a new value from outside without reporting it, and undo never brings the old text back", async () => {
    const { area, editor, onChange, rerender } = setup();
    act(() => typeInNote(area, "!"));
    onChange.mockClear();
    rerender({ value: "<p>autre séance</p>" });
    expect(editor.getHTML()).toBe("<p>autre séance</p>");
    expect(onChange).not.toHaveBeenCalled();
    await userEvent.click(tool("Annuler"));
    expect(area.textContent).not.toContain("texte");
  });

  it("keeps its document when the value is what it reported", () => {
    const { area, editor, onChange, rerender } = setup();
    act(() => typeInNote(area, " suite"));
    const reported = last(onChange) as string;
    act(() => void editor.commands.setTextSelection(3));
    rerender({ value: reported });
    expect(editor.state.selection.from).toBe(3);
  });

  it("renders stored markup through the note sanitizer", () => {
    const { area } = setup({
      value:
        '<p style="color:red" onclick="alert(1)">a<img src="x" onerror="alert(1)"><a href="javascript:alert(1)">lien</a></p><hr><script>alert(2)</script>',
    });
    expect(area.innerHTML).not.toMatch(/style=|onclick|onerror|<img|<hr|javascript|alert/);
    expect(area.textContent).toBe("alien");
  });

  it("keeps a web link but never follows it", () => {
    const { area } = setup({ value: '<p><a href="https://example.test/x">lien</a></p>' });
    const link = area.querySelector("a")!;
    expect([link.getAttribute("href"), link.getAttribute("rel")]).toEqual(["https://example.test/x", "noopener noreferrer"]);
    expect(fireEvent.click(link)).toBe(false); // the default action was prevented
  });
});

describe("concept marks", () => {
  const VALUE = '<p>Parle de <span data-concept-id="12">sa mère</span> souvent</p>';

  it("reads and writes a concept span with its id and class", () => {
    const { area, editor } = setup({ value: VALUE });
    const mark = area.querySelector("[data-concept-id]")!;
    expect([mark.getAttribute("data-concept-id"), mark.className, mark.textContent]).toEqual(["12", "concept-mark", "sa mère"]);
    expect(editor.getHTML()).toBe('<p>Parle de <span data-concept-id="12" class="concept-mark">sa mère</span> souvent</p>');
  });

  it.each([
    ["with a handler, which gets the id", true, ["12"]],
    ["without a handler, as a plain click", false, []],
  ])("answers a click on a mark %s", async (_label, withHandler, ids) => {
    const onConceptClick = vi.fn();
    const { area } = setup({ value: VALUE, onConceptClick: withHandler ? onConceptClick : undefined });
    const clicked = fireEvent.click(area.querySelector("[data-concept-id]")!);
    expect(onConceptClick.mock.calls.map((c) => c[0])).toEqual(ids);
    expect(clicked).toBe(!withHandler);
  });

  it("offers to remove the mark while the cursor is inside it, and removes it", async () => {
    const { editor, onChange } = setup({ value: VALUE });
    act(() => void editor.commands.setTextSelection(3));
    expect(screen.queryByRole("button", { name: "Retirer le tag de concept" })).toBeNull();
    act(() => void editor.commands.setTextSelection(12));
    const remove = screen.getByRole("button", { name: "Retirer le tag de concept" });
    expect(remove.textContent).toBe("✕ Concept");
    await userEvent.click(remove);
    expect(last(onChange)).toBe("<p>Parle de sa mère souvent</p>");
    expect(screen.queryByRole("button", { name: "Retirer le tag de concept" })).toBeNull();
  });
});
