import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { ConceptMark } from "./conceptMark";
import { stopLinkNavigation } from "./linkClicks";
import { LINK_REL, sanitizeNoteHtml } from "./noteMarkup";
import "./notes.css";

export interface SessionNotesEditorProps {
  value: string;
  onChange: (markup: string) => void;
  onConceptClick?: (conceptId: string) => void;
  // The writing area's accessible name.
  label?: string;
}

// The editor's document uses only elements the note sanitizer keeps: no horizontal rule, and links
// only to web and mail addresses, never opened from the editor.
const extensions = [
  StarterKit.configure({
    horizontalRule: false,
    // No empty paragraph appended after a closing heading or list: a stored note loads unchanged.
    trailingNode: false,
    link: {
      openOnClick: false,
      autolink: false,
      enableClickSelection: false,
      HTMLAttributes: { rel: LINK_REL, target: "_blank", class: null },
      isAllowedUri: (url) => /^(?:https?|mailto):/i.test(url.trim()),
    },
  }),
  ConceptMark,
];

type Format = "bold" | "italic" | "h2" | "h3" | "bullet_list" | "ordered_list" | "quote";
interface Tool {
  key: Format | "undo" | "redo";
  glyph: string;
  // A glyph that is a word comes from the dictionaries.
  glyphKey?: string;
  run: (editor: Editor) => void;
  active?: (editor: Editor) => boolean;
}
const TOOLS: Tool[] = [
  { key: "bold", glyph: "B", run: (e) => e.chain().focus().toggleBold().run(), active: (e) => e.isActive("bold") },
  { key: "italic", glyph: "I", run: (e) => e.chain().focus().toggleItalic().run(), active: (e) => e.isActive("italic") },
  { key: "h2", glyph: "H2", run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(), active: (e) => e.isActive("heading", { level: 2 }) },
  { key: "h3", glyph: "H3", run: (e) => e.chain().focus().toggleHeading({ level: 3 }).run(), active: (e) => e.isActive("heading", { level: 3 }) },
  { key: "bullet_list", glyph: "•", glyphKey: "notes.toolbar.bullet_list", run: (e) => e.chain().focus().toggleBulletList().run(), active: (e) => e.isActive("bulletList") },
  { key: "ordered_list", glyph: "1.", run: (e) => e.chain().focus().toggleOrderedList().run(), active: (e) => e.isActive("orderedList") },
  { key: "quote", glyph: "❝", run: (e) => e.chain().focus().toggleBlockquote().run(), active: (e) => e.isActive("blockquote") },
  { key: "undo", glyph: "↶", run: (e) => e.chain().focus().undo().run() },
  { key: "redo", glyph: "↷", run: (e) => e.chain().focus().redo().run() },
];

// The rich-text editor of a session note: its markup in, its markup out after every change.
export default function SessionNotesEditor({ value, onChange, onConceptClick, label }: SessionNotesEditorProps) {
  const { t } = useTranslation();
  // The editor is built once; the latest callbacks are read through refs.
  const onChangeRef = useRef(onChange);
  const onConceptClickRef = useRef(onConceptClick);
  useEffect(() => {
    onChangeRef.current = onChange;
    onConceptClickRef.current = onConceptClick;
  });

  const editor = useEditor({
    extensions,
    content: sanitizeNoteHtml(value),
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: {
      attributes: { class: "tv-note-editor__area", role: "textbox", "aria-multiline": "true", ...(label ? { "aria-label": label } : {}) },
      handleDOMEvents: {
        click: (_view, event) => {
          const target = event.target instanceof Element ? event.target : null;
          const concept = target?.closest("[data-concept-id]");
          const handler = onConceptClickRef.current;
          if (concept && handler) {
            event.preventDefault();
            event.stopPropagation();
            handler(concept.getAttribute("data-concept-id") ?? "");
            return true;
          }
          // Selecting text inside a link is fine; following it is not.
          stopLinkNavigation(event);
          return false;
        },
        auxclick: (_view, event) => stopLinkNavigation(event),
      },
    },
    onUpdate: ({ editor: current }) => onChangeRef.current(current.getHTML()),
  });

  // A value from outside (another session, a refetch) replaces the document without echoing back.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (value === editor.getHTML()) return;
    // Not an edit of the practitioner's: undo must not bring the replaced text back.
    editor
      .chain()
      .command(({ tr }) => {
        tr.setMeta("addToHistory", false);
        return true;
      })
      .setContent(sanitizeNoteHtml(value ?? ""), { emitUpdate: false })
      .run();
  }, [editor, value]);

  const state = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      active: Object.fromEntries(TOOLS.filter((tool) => tool.active).map((tool) => [tool.key, tool.active!(e)])) as Record<string, boolean>,
      inConcept: e.isActive("concept"),
    }),
  });

  return (
    <div className="tv-note-editor" data-testid="session-notes-editor">
      <div className="tv-note-editor__toolbar" role="toolbar">
        {TOOLS.map((tool) => {
          const text = t(`sessions.notes.editor.${tool.key}`);
          const pressed = tool.active ? state.active[tool.key] === true : undefined;
          return (
            <button
              key={tool.key}
              type="button"
              className="tv-note-editor__tool"
              title={text}
              aria-label={text}
              aria-pressed={pressed}
              onClick={() => tool.run(editor)}
            >
              {tool.glyphKey ? t(tool.glyphKey) : tool.glyph}
            </button>
          );
        })}
        {state.inConcept && (
          <button
            type="button"
            className="tv-note-editor__tool tv-note-editor__tool--concept"
            title={t("sessions.notes.editor.remove_concept")}
            aria-label={t("sessions.notes.editor.remove_concept")}
            onClick={() => editor.chain().focus().unsetConceptMark().run()}
          >
            ✕ Concept
          </button>
        )}
        <span className="tv-note-editor__ai">{t("sessions.notes.editor.ai")}</span>
        {(["synthesis", "detection"] as const).map((key) => (
          <span key={key} className="tv-note-editor__soon" title={t("sessions.notes.editor.soon")} aria-disabled="true">
            {t(`sessions.notes.editor.${key}`)}
          </span>
        ))}
      </div>
      <EditorContent editor={editor} className="tv-note-editor__content" />
    </div>
  );
}
