// The settings page's e-mail template tab: subjects and bodies of the invoice e-mails, with
// placeholders and a preview on sample values.
import { EditorContent, Extension, useEditor, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, Card, CardContent, CardDescription, CardHeader, CardTitle, FormField, SegmentedChoice } from "../../components";
import type { InvoiceSettings } from "../../ipc/records";
import { bodyAsMarkup, fillSample, insertAt, PLACEHOLDERS, previewTemplateBody, sampleValues } from "./templateText";
import { useSettingsCopy } from "./useSettingsCopy";
import "../../shared/notes/notes.css";
import "../../shared/email/email.css";
import "../../shared/email/texts";
import { TextInput } from "../../components/TextInput";

const SUBJECT_MAX = 200;
type Pair = "single" | "multiple";

// Ctrl (Command on macOS) + Alt + a letter inserts a placeholder where the caret is.
const PlaceholderShortcuts = Extension.create({
  name: "placeholderShortcuts",
  addKeyboardShortcuts() {
    return Object.fromEntries(
      PLACEHOLDERS.map((p) => [`Mod-Alt-${p.shortcut}`, () => this.editor.chain().focus().insertContent(p.text).run()]),
    );
  },
});

function useTemplateEditor({ value, onChange, label }: { value: string; onChange: (markup: string) => void; label: string }) {
  const onChangeRef = useRef(onChange);
  useEffect(() => {
    onChangeRef.current = onChange;
  });
  const editor = useEditor({
    extensions: [StarterKit.configure({ link: false }), PlaceholderShortcuts],
    content: bodyAsMarkup(value),
    immediatelyRender: true,
    editorProps: { attributes: { class: "tv-note-editor__area", role: "textbox", "aria-multiline": "true", "aria-label": label, "data-testid": "template-body" } },
    onUpdate: ({ editor: current }) => onChangeRef.current(current.getHTML()),
  });
  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (value === editor.getHTML()) return;
    editor.commands.setContent(bodyAsMarkup(value), { emitUpdate: false });
  }, [editor, value]);
  return { editor, element: <EditorContent editor={editor} className="tv-note-editor__content tv-email-templates__editor" /> };
}

const TOOLS: Array<{ key: string; glyph: string; run: (e: Editor) => void }> = [
  { key: "bold", glyph: "B", run: (e) => e.chain().focus().toggleBold().run() },
  { key: "italic", glyph: "I", run: (e) => e.chain().focus().toggleItalic().run() },
  { key: "strike", glyph: "S", run: (e) => e.chain().focus().toggleStrike().run() },
  { key: "h2", glyph: "H2", run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run() },
  { key: "bullet_list", glyph: "•", run: (e) => e.chain().focus().toggleBulletList().run() },
  { key: "ordered_list", glyph: "1.", run: (e) => e.chain().focus().toggleOrderedList().run() },
  { key: "quote", glyph: "❝", run: (e) => e.chain().focus().toggleBlockquote().run() },
  { key: "code", glyph: "</>", run: (e) => e.chain().focus().toggleCode().run() },
  { key: "rule", glyph: "—", run: (e) => e.chain().focus().setHorizontalRule().run() },
  { key: "break", glyph: "↵", run: (e) => e.chain().focus().setHardBreak().run() },
];

function PairEditor({ form, pair, update }: { form: InvoiceSettings; pair: Pair; update: (patch: Partial<InvoiceSettings>) => void }) {
  const { t } = useTranslation();
  const subjectKey = pair === "single" ? "email_subject_template_single" : "email_subject_template_multiple";
  const bodyKey = pair === "single" ? "email_body_template_single" : "email_body_template_multiple";
  const subjectRef = useRef<HTMLInputElement | null>(null);
  // Where the practitioner works: the subject when it was focused last, else the body.
  const lastFocus = useRef<"subject" | "body">("body");
  const body = useTemplateEditor({ value: form[bodyKey], onChange: (markup) => update({ [bodyKey]: markup }), label: t(`settings.smtp.templates.body_${pair}`) });
  const insert = (text: string) => {
    const input = subjectRef.current;
    if (lastFocus.current === "subject" && input) {
      const next = insertAt(form[subjectKey], input.selectionStart, input.selectionEnd, text);
      update({ [subjectKey]: next.text.slice(0, SUBJECT_MAX) });
      requestAnimationFrame(() => {
        input.focus();
        input.setSelectionRange(next.caret, next.caret);
      });
    } else body.editor?.chain().focus().insertContent(text).run();
  };
  return (
    <>
      <FormField label={t(`settings.smtp.templates.subject_${pair}`)}>
        {(control) => (
          <TextInput
            {...control}
            ref={subjectRef}
            maxLength={SUBJECT_MAX}
            value={form[subjectKey]}
            onFocus={() => (lastFocus.current = "subject")}
            onChange={(e) => update({ [subjectKey]: e.target.value })}
            data-testid="template-subject"
          />
        )}
      </FormField>
      <div className="tv-email-templates__inserts" role="group">
        {PLACEHOLDERS.map((p) => (
          // Pressing the button must not move the focus away from where the text goes.
          <Button key={p.key} variant="outline" size="sm" onMouseDown={(e) => e.preventDefault()} onClick={() => insert(p.text)} data-testid={`insert-${p.key}`}>
            {t(p.label)}
          </Button>
        ))}
      </div>
      <div className="tv-note-editor" onFocusCapture={() => (lastFocus.current = "body")}>
        <span className="tv-field__label">{t(`settings.smtp.templates.body_${pair}`)}</span>
        <div className="tv-note-editor__toolbar" role="toolbar">
          {TOOLS.map((tool) => (
            <button
              key={tool.key}
              type="button"
              className="tv-note-editor__tool"
              aria-label={t(`settings.smtp.templates.tool.${tool.key}`)}
              title={t(`settings.smtp.templates.tool.${tool.key}`)}
              onClick={() => body.editor && tool.run(body.editor)}
            >
              {tool.glyph}
            </button>
          ))}
        </div>
        {body.element}
      </div>
      <p className="tv-muted">{t("settings.smtp.templates.shortcuts")}</p>
    </>
  );
}

export function EmailTemplatesTab() {
  const { t, i18n } = useTranslation();
  const { form, update, save, saving } = useSettingsCopy();
  const [pair, setPair] = useState<Pair>("single");
  const values = useMemo(() => sampleValues(i18n.language), [i18n.language]);
  if (!form) return <p className="tv-muted">{t("settings.smtp.loading")}</p>;
  const subject = pair === "single" ? form.email_subject_template_single : form.email_subject_template_multiple;
  const body = pair === "single" ? form.email_body_template_single : form.email_body_template_multiple;
  return (
    <Card className="tv-email-settings" data-testid="email-templates">
      <CardHeader>
        <CardTitle>{t("settings.email_templates.title")}</CardTitle>
        <CardDescription>{t("settings.email_templates.subtitle")}</CardDescription>
      </CardHeader>
      <CardContent className="tv-email-settings">
        <Alert tone="info">{t("settings.email_templates.portal_deposit_notice")}</Alert>
        <SegmentedChoice
          label={t("settings.email_templates.title")}
          value={pair}
          onChange={(v) => setPair(v as Pair)}
          options={[
            { value: "single", label: t("settings.smtp.templates.tab_single") },
            { value: "multiple", label: t("settings.smtp.templates.tab_multiple") },
          ]}
        />
        <PairEditor key={pair} form={form} pair={pair} update={update} />
        <section className="tv-email-preview" aria-label={t("settings.smtp.templates.preview")} data-testid="template-preview">
          <h3 className="tv-email-details__title">{t("settings.smtp.templates.preview")}</h3>
          <p>
            <span className="tv-field__label">{t("settings.smtp.templates.preview_subject")}</span> {fillSample(subject, values)}
          </p>
          {/* Sanitised by the stored-markup configuration. */}
          <div className="tv-email-preview__body" dangerouslySetInnerHTML={{ __html: previewTemplateBody(body, values) }} />
        </section>
        <div className="tv-email-settings__actions">
          <Button disabled={saving} onClick={() => void save("settings.email_templates.save_success")} data-testid="templates-save">
            {t(saving ? "common.saving" : "common.save")}
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}
