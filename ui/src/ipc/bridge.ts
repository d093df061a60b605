// The page's only way to the backend: the object the desktop shell injects before the page runs.
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

export interface TolvarekBridge {
  invoke: Invoke;
  listen?: (event: string, handler: (event: BridgeEvent) => void) => Promise<Unlisten>;
  registerCallback?: (handler: (value: unknown) => void) => number;
  unregisterCallback?: (id: number) => void;
}

declare global {
  interface Window {
    __TOLVAREK__?: TolvarekBridge;
  }
}

export function desktopBridge(): TolvarekBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TOLVAREK__;
}

// Shell features test this and answer their default in a plain browser or a component test.
export function isDesktopShell(): boolean {
  const bridge = desktopBridge();
  return !!bridge && typeof bridge.invoke === "function";
}

export const NO_BRIDGE_MESSAGE = "The desktop bridge is not available";

// The raw primitive: failures reach the caller exactly as the shell rejected them.
export function rawInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = desktopBridge();
  if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(new Error(NO_BRIDGE_MESSAGE));
  return bridge.invoke(command, args) as Promise<T>;
}

// Text of a raw rejected value, for the callers that read failures themselves.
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
