// jsdom lays nothing out: the rich-text editor asks for the geometry of ranges and points when it
// reads typing and scrolls the caret into view. Flat zero boxes are enough for it to work.
const emptyRect = () => ({ x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, toJSON: () => ({}) }) as DOMRect;
const emptyList = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;

if (typeof Range !== "undefined") {
  Range.prototype.getClientRects ??= emptyList;
  Range.prototype.getBoundingClientRect ??= emptyRect;
}
if (typeof document !== "undefined") {
  document.elementFromPoint ??= () => null;
}

// The note editor behind its writing area (the editor library keeps itself on its root element).
export function noteEditorOf(area: HTMLElement): import("@tiptap/react").Editor {
  const editor = (area as import("@tiptap/react").TiptapEditorHTMLElement).editor;
  if (!editor) throw new Error("no note editor on this element");
  return editor;
}

// Typing, as the editor receives it: jsdom's key events do not drive its input reliably, so the
// text goes in through the editor's own command at the end of the document (toolbar buttons and
// clicks stay real DOM events).
export function typeInNote(area: HTMLElement, text: string): void {
  noteEditorOf(area).chain().focus("end").insertContent(text).run();
}
