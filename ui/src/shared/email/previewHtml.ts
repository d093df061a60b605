import { sanitizeNoteHtml } from "../notes/noteMarkup";

const escapeText = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// An e-mail body as the page shows it: rendered, and through the one sanitizer of stored markup
// (a body is built from templates and patient names, both of which any IPC caller can write).
// `isHtml` is the backend's word (the template decides); a plain body is shown as written, so a
// name holding "<" is neither markup nor cut.
export function previewBodyHtml(body: string | null | undefined, isHtml?: boolean): string | null {
  if (!body || body.trim() === "") return null;
  const html = isHtml ?? /<[a-z][\s\S]*?>/i.test(body);
  const markup = html ? body : escapeText(body).replace(/\r\n|\r|\n/g, "<br />");
  return sanitizeNoteHtml(markup);
}
