import { sanitizeNoteHtml } from "../notes/noteMarkup";

// An e-mail body as the page shows it: rendered, and through the one sanitizer of stored markup
// (a body is built from templates and patient names, both of which any IPC caller can write).
export function previewBodyHtml(body: string | null | undefined): string | null {
  if (!body || body.trim() === "") return null;
  const markup = /<[a-z][\s\S]*?>/i.test(body) ? body : body.replace(/\r\n|\r|\n/g, "<br />");
  return sanitizeNoteHtml(markup);
}
