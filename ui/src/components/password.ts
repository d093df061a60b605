// Shared by the first-run form, the recovery reset form and the change-password dialog.
export const MIN_PASSWORD_LENGTH = 16;

export type StrengthLevel = "very_weak" | "weak" | "medium" | "strong";
export const STRENGTH_LEVELS: readonly StrengthLevel[] = ["very_weak", "weak", "medium", "strong"];

export interface PasswordRules {
  minLength: boolean;
  lowercase: boolean;
  uppercase: boolean;
  digit: boolean;
  symbol: boolean;
}

export function passwordRules(password: string, min = MIN_PASSWORD_LENGTH): PasswordRules {
  return {
    minLength: password.length >= min,
    lowercase: /[a-z]/.test(password),
    uppercase: /[A-Z]/.test(password),
    digit: /[0-9]/.test(password),
    symbol: /[^A-Za-z0-9]/.test(password),
  };
}

export function passwordStrength(password: string): StrengthLevel {
  if (password === "") return "very_weak";
  const rules = passwordRules(password, 16);
  let score = 0;
  if (rules.minLength) score++;
  if (password.length >= 20) score++;
  if (rules.lowercase && rules.uppercase) score++;
  if (rules.digit) score++;
  if (rules.symbol) score++;
  if (score <= 1) return "very_weak";
  if (score === 2) return "weak";
  if (score === 3) return "medium";
  return "strong";
}
