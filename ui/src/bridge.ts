// The page's only way to the backend: the object the desktop shell injects before the page runs.
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface TolvarekBridge {
  invoke: Invoke;
}

declare global {
  interface Window {
    __TOLVAREK__?: TolvarekBridge;
  }
}

export function desktopBridge(): TolvarekBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TOLVAREK__;
}

// Rejected values arrive as plain text or as a one-key object ({"Unauthorized": "..."}).
export function rejectionText(value: unknown): string {
  if (typeof value === "string") return value || "Unknown error";
  if (value instanceof Error) return value.message || "Unknown error";
  if (value !== null && typeof value === "object") {
    for (const entry of Object.values(value)) {
      if (typeof entry === "string" && entry) return entry;
    }
  }
  return "Unknown error";
}
