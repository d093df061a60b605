import DOMPurify, { type Config } from "dompurify";
import "./noteMarkup.css";

// A note's markup is health data that any caller of the IPC commands can write, and the page can
// call every command: whatever is stored is treated as hostile. Every note the page renders (the
// editor's content, a mention's snippet) goes through this one configuration.

// The elements the note editor writes, and no other.
export const NOTE_ELEMENTS = [
  "p", "br", "b", "strong", "i", "em", "u", "s", "strike", "mark", "ul", "ol", "li", "blockquote",
  "h1", "h2", "h3", "h4", "h5", "h6", "a", "span", "div", "pre", "code",
] as const;

// The editor's own class names; any other is dropped so that stored markup cannot borrow the
// page's classes (an overlay, a dialog) to dress itself up.
export const CONCEPT_MARK_CLASS = "concept-mark";
const NOTE_CLASSES = new Set([CONCEPT_MARK_CLASS]);

// Link targets a note may carry. Anything else (javascript:, data:, file:, relative addresses
// that would resolve on the app scheme) loses its href.
const SAFE_HREF = /^(?:https?|mailto):/i;
export const LINK_REL = "noopener noreferrer";

const CONFIG: Config = {
  ALLOWED_TAGS: [...NOTE_ELEMENTS],
  // No style: a note cannot restyle or hide parts of the page. The one data attribute is the
  // concept mark's, which the editor reads back.
  ALLOWED_ATTR: ["href", "target", "rel", "class", "data-concept-id"],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOWED_URI_REGEXP: SAFE_HREF,
  // Without this DOMPurify would test these values as addresses too.
  ADD_URI_SAFE_ATTR: ["target", "rel", "data-concept-id"],
};

// A purifier of its own: the hooks below never touch DOMPurify's shared instance, which other
// libraries of the page use with their own settings.
let purifier: ReturnType<typeof DOMPurify> | null = null;
function notePurifier() {
  if (purifier) return purifier;
  const instance = DOMPurify(window);
  instance.addHook("afterSanitizeAttributes", (raw) => {
    if (raw.nodeType !== Node.ELEMENT_NODE) return;
    const node = raw as Element;
    const classes = node.getAttribute("class");
    if (classes !== null) {
      const kept = classes.split(/\s+/).filter((name) => NOTE_CLASSES.has(name));
      if (kept.length > 0) node.setAttribute("class", kept.join(" "));
      else node.removeAttribute("class");
    }
    if (node.tagName === "A") {
      const href = node.getAttribute("href");
      if (href !== null && !SAFE_HREF.test(href.trim())) node.removeAttribute("href");
      node.setAttribute("rel", LINK_REL);
    } else {
      node.removeAttribute("href");
      node.removeAttribute("target");
      node.removeAttribute("rel");
    }
  });
  purifier = instance;
  return instance;
}

// The note markup as the page may render it.
export function sanitizeNoteHtml(markup: string): string {
  return notePurifier().sanitize(markup, CONFIG) as string;
}

// A mention's snippet: a raw 120-character prefix of the stored markup, which may stop inside a
// tag. Blank gives nothing; the parser closes or drops what the cut left open.
export function cleanSnippet(snippet: string | null | undefined): string | null {
  if (!snippet || snippet.trim() === "") return null;
  const clean = sanitizeNoteHtml(snippet);
  return clean.trim() === "" ? null : clean;
}
