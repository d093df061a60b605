import { rawInvoke } from "./bridge";
import { toCommandError } from "./errors";

// The one call wrapper of every screen: no added arguments, no time-out, no retry.
export async function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await rawInvoke<T>(command, args);
  } catch (reason) {
    throw toCommandError(reason);
  }
}
