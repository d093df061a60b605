import { useId, type HTMLAttributes, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AlertIcon } from "./icons";

const cx = (...names: Array<string | false | null | undefined>) => names.filter(Boolean).join(" ");

// What a field's control must carry so that its label, its note and its state reach assistive
// technology: spread it on the input, select or text area.
export interface ControlProps {
  id: string;
  "aria-describedby"?: string;
  "aria-invalid"?: true;
  "aria-required"?: true;
}

export type FieldSpan = 1 | 2 | 3 | 4 | 6;

export interface FormFieldProps {
  label: ReactNode;
  required?: boolean;
  // Shown under the control; an error takes the help text's place.
  help?: ReactNode;
  error?: ReactNode;
  // Columns taken in a FormGrid of six.
  span?: FieldSpan;
  className?: string;
  // The control's id, when the screen names its controls; otherwise one is made.
  id?: string;
  children: (control: ControlProps) => ReactNode;
}

// A labelled control with its required mark, its help or error line, and the ARIA that ties them.
export function FormField({ label, required = false, help, error, span, className, id: givenId, children }: FormFieldProps) {
  const { t } = useTranslation();
  const madeId = useId();
  const id = givenId ?? madeId;
  const noteId = `${id}-note`;
  const note = error ?? help;
  const control: ControlProps = {
    id,
    "aria-describedby": note ? noteId : undefined,
    "aria-invalid": error ? true : undefined,
    "aria-required": required ? true : undefined,
  };
  return (
    <div className={cx("tv-field", span && `tv-field--span-${span}`, error ? "tv-field--invalid" : null, className)}>
      <label htmlFor={id} className="tv-field__label">
        {label}
        {required && (
          <span className="tv-field__required" title={t("components.field.required")}>
            {" *"}
          </span>
        )}
      </label>
      {children(control)}
      {error ? (
        <p id={noteId} role="alert" className="tv-field__error">
          <AlertIcon aria-hidden="true" size={14} />
          <span>{error}</span>
        </p>
      ) : help ? (
        <p id={noteId} className="tv-field__help">
          {help}
        </p>
      ) : null}
    </div>
  );
}

// A titled group of fields, laid out on the form grid.
export function Fieldset({ legend, children, className, ...rest }: HTMLAttributes<HTMLFieldSetElement> & { legend: ReactNode }) {
  return (
    <fieldset className={cx("tv-fieldset", className)} {...rest}>
      <legend className="tv-fieldset__legend">{legend}</legend>
      <FormGrid>{children}</FormGrid>
    </fieldset>
  );
}

// Six columns on a wide form, one on a narrow one; fields say how many they take.
export function FormGrid({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <div className={cx("tv-form-grid", className)}>
      <div className="tv-form-grid__cells">{children}</div>
    </div>
  );
}
