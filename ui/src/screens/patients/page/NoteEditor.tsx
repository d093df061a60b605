// The note editor of the session-notes screens replaces this plain text area when it lands; the page
// already loads it on demand and binds it to its draft.
export default function NoteEditor({ label, value, onChange }: { label: string; value: string; onChange: (text: string) => void }) {
  return <textarea aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} rows={12} />;
}
