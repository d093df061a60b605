import { Select } from "../../components/TextInput";

// A labelled choice that acts once chosen, then shows its label again.
// One bulk action as a select whose first option is its label, in the session list's bulk bar
// and the agenda's.
export function ActionSelect({ label, disabled, options, onChoose }: { label: string; disabled: boolean; options: Array<[string, string, boolean?]>; onChoose: (v: string) => void }) {
  return (
    <Select
      className="tv-session-bulk__select"
      aria-label={label}
      value=""
      disabled={disabled}
      onChange={(e) => {
        if (e.target.value !== "") onChoose(e.target.value);
      }}
    >
      <option value="">{label}</option>
      {options.map(([value, text, off]) => (
        <option key={value} value={value} disabled={off}>
          {text}
        </option>
      ))}
    </Select>
  );
}
