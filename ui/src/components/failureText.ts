import { toCommandError } from "../ipc/errors";

// A refusal's own message when it has one, else the screen's fallback text.
export const failureText = (error: unknown, fallback: string) => {
  const message = toCommandError(error).message;
  return message && message.trim() ? message : fallback;
};
