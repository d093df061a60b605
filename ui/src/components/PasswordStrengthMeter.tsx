import { useTranslation } from "react-i18next";
import { CheckIcon, CircleIcon } from "./icons";
import { MIN_PASSWORD_LENGTH, passwordRules, passwordStrength, STRENGTH_LEVELS } from "./password";

const TONE = { very_weak: "destructive", weak: "destructive", medium: "warning", strong: "success" } as const;

// Shows how strong the typed password is; it decides nothing. A form that states the length rule
// under its own field passes lengthRule={false}, so the rule is not shown twice.
export function PasswordStrengthMeter({ password, minLength = MIN_PASSWORD_LENGTH, lengthRule = true }: { password: string; minLength?: number; lengthRule?: boolean }) {
  const { t, i18n } = useTranslation();
  // French sets a space before the colon, English does not.
  const colon = i18n.language.startsWith("fr") ? "\u00a0: " : ": ";
  const level = passwordStrength(password);
  const rules = passwordRules(password, minLength);
  const fill = (STRENGTH_LEVELS.indexOf(level) + 1) * 25;
  const items: Array<[keyof typeof rules, string]> = [
    ...(lengthRule ? ([["minLength", t("db.password.rules.min_length", { min: minLength })]] as Array<[keyof typeof rules, string]>) : []),
    ["lowercase", t("db.password.rules.lowercase")],
    ["uppercase", t("db.password.rules.uppercase")],
    ["digit", t("db.password.rules.digit")],
    ["symbol", t("db.password.rules.symbol")],
  ];
  return (
    <div className="tv-strength" data-level={level}>
      <div className="tv-strength__label">
        {t("db.unlock.strength.label")}
        {colon}
        <strong>{t(`db.unlock.strength.${level}`)}</strong>
      </div>
      <div className="tv-strength__track" aria-hidden="true">
        <div className={`tv-strength__bar tv-tone--${TONE[level]}`} style={{ width: `${fill}%` }} />
      </div>
      {lengthRule && <div className="tv-strength__length">{t("db.password.rules.current_length", { current: password.length, min: minLength })}</div>}
      <ul className="tv-strength__rules">
        {items.map(([rule, text]) => (
          <li key={rule} data-met={rules[rule]}>
            {rules[rule] ? <CheckIcon aria-hidden="true" size={14} /> : <CircleIcon aria-hidden="true" size={14} />}
            {text}
          </li>
        ))}
      </ul>
    </div>
  );
}
