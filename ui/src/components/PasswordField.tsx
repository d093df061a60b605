import { useId, useState, type InputHTMLAttributes } from "react";
import { useTranslation } from "react-i18next";
import { TextInput } from "./TextInput";

interface Props extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "onChange"> {
  label: string;
  value: string;
  onValueChange: (value: string) => void;
  // Controlled visibility, for forms whose fields share one toggle.
  visible?: boolean;
  // With a controlled visibility, what the field's toggle asks for.
  onVisibleChange?: (visible: boolean) => void;
  hideToggle?: boolean;
}

export function PasswordField({ label, value, onValueChange, visible, onVisibleChange, hideToggle = false, id, ...rest }: Props) {
  const { t } = useTranslation();
  const generated = useId();
  const inputId = id ?? generated;
  const [shown, setShown] = useState(false);
  const isVisible = visible ?? shown;
  return (
    <div className="tv-field">
      <label className="tv-field__label" htmlFor={inputId}>
        {label}
      </label>
      <div className="tv-password">
        <TextInput
          {...rest}
          id={inputId}
          type={isVisible ? "text" : "password"}
          autoComplete="off"
          spellCheck={false}
          value={value}
          onChange={(e) => onValueChange(e.target.value)}
        />
        {!hideToggle && (
          <button
            type="button"
            className="tv-password__toggle"
            // The visible text is an emoji; the name says what the button does.
            aria-label={t(isVisible ? "db.unlock.toggle_visibility.hide_label" : "db.unlock.toggle_visibility.show_label")}
            title={t(isVisible ? "db.unlock.toggle_visibility.hide_label" : "db.unlock.toggle_visibility.show_label")}
            aria-pressed={isVisible}
            onClick={() => (onVisibleChange ? onVisibleChange(!isVisible) : setShown(!shown))}
          >
            {t(isVisible ? "db.unlock.toggle_visibility.hide" : "db.unlock.toggle_visibility.show")}
          </button>
        )}
      </div>
    </div>
  );
}
