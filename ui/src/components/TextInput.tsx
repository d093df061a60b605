import { forwardRef, type InputHTMLAttributes, type SelectHTMLAttributes, type TextareaHTMLAttributes } from "react";

const cx = (...names: Array<string | false | null | undefined>) => names.filter(Boolean).join(" ");

// The kit's text controls: the field look of tokens.css, and an error state that reaches both the
// border and assistive technology. Spread a FormField's ControlProps on them.
interface InvalidProp {
  invalid?: boolean;
}

export type TextInputProps = InputHTMLAttributes<HTMLInputElement> & InvalidProp;

export const TextInput = forwardRef<HTMLInputElement, TextInputProps>(function TextInput({ className, invalid, ...rest }, ref) {
  return <input ref={ref} className={cx("tv-input", className)} {...rest} aria-invalid={invalid ? true : rest["aria-invalid"]} />;
});

export type TextAreaProps = TextareaHTMLAttributes<HTMLTextAreaElement> & InvalidProp;

export const TextArea = forwardRef<HTMLTextAreaElement, TextAreaProps>(function TextArea({ className, invalid, ...rest }, ref) {
  return <textarea ref={ref} className={cx("tv-input", className)} {...rest} aria-invalid={invalid ? true : rest["aria-invalid"]} />;
});

export type SelectProps = SelectHTMLAttributes<HTMLSelectElement> & InvalidProp;

export const Select = forwardRef<HTMLSelectElement, SelectProps>(function Select({ className, invalid, children, ...rest }, ref) {
  return (
    <select ref={ref} className={cx("tv-input", className)} {...rest} aria-invalid={invalid ? true : rest["aria-invalid"]}>
      {children}
    </select>
  );
});
