// One error type for every failed command, whatever form the shell rejected it in.
export const validationMessageKeys: Readonly<Record<string, string>> = Object.freeze({
  "future sessions must use to_do or cancelled status": "sessions.error.future_status_to_do",
  "to_do status is only allowed for future sessions": "sessions.error.past_status_requires_result",
  "a tariff is required to mark a session as paid": "sessions.error.paid_requires_tariff",
  "paid sessions are locked and cannot be modified": "sessions.error.locked_paid",
  "first session must use motive new_patient": "sessions.error.first_session_motive",
  "cancelled/no_show sessions require a cancellation tariff": "sessions.error.cancellation_tariff_required",
  "non-cancelled sessions cannot use a cancellation tariff": "sessions.error.non_cancellation_tariff_only",
  "tariff must be active": "sessions.error.tariff_inactive",
  "date_start is required": "sessions.error.date_required",
  "duration_min must be greater than 0": "sessions.error.duration_invalid",
  "a tariff with the same label and amount already exists": "tariffs.form.error.duplicate",
});

export const COMMAND_ERROR_KINDS = ["Database", "NotFound", "ValidationError", "Unauthorized", "Internal", "Io"] as const;
export type CommandErrorKind = (typeof COMMAND_ERROR_KINDS)[number];

const UNKNOWN = "Unknown error";

export class CommandError extends Error {
  override readonly name = "CommandError";
  readonly raw: unknown;

  constructor(message: string, raw: unknown) {
    super(message);
    this.raw = raw;
  }

  // The backend's kind when the rejection was a one-key error object.
  get kind(): CommandErrorKind | undefined {
    return commandErrorKind(this.raw);
  }
}

export function commandErrorKind(raw: unknown): CommandErrorKind | undefined {
  if (raw === null || typeof raw !== "object" || raw instanceof Error) return undefined;
  return COMMAND_ERROR_KINDS.find((kind) => Object.prototype.hasOwnProperty.call(raw, kind));
}

export function normalizeCommandError(value: unknown): string {
  if (typeof value === "string") return value === "" ? UNKNOWN : value;
  if (value !== null && typeof value === "object") {
    const record = value as Record<string, unknown>;
    const validation = record.ValidationError;
    if (typeof validation === "string") {
      return Object.prototype.hasOwnProperty.call(validationMessageKeys, validation)
        ? validationMessageKeys[validation]
        : validation;
    }
    if (Object.prototype.hasOwnProperty.call(record, "NotFound")) return "error.not_found";
    for (const entry of Object.values(record)) {
      if (typeof entry === "string" && entry !== "") return entry;
    }
    return UNKNOWN;
  }
  return UNKNOWN;
}

export function toCommandError(value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (value instanceof Error) return new CommandError(value.message, value);
  return new CommandError(normalizeCommandError(value), value);
}
