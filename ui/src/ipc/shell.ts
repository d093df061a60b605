import { desktopBridge, isDesktopShell, rawInvoke, type BridgeEvent, type Unlisten } from "./bridge";

// Shell primitives, called without invokeCommand: their failures reach the caller as raw values.

export const UNKNOWN_VERSION = "0.0.0";
const HOME_DIRECTORY = 21;

export function getAppVersion(): Promise<string> {
  return rawInvoke<string>("plugin:app|version").then(String);
}

// The version for display and comparison: "0.0.0" until known or when it cannot be read.
export async function readAppVersion(): Promise<string> {
  if (!isDesktopShell()) return UNKNOWN_VERSION;
  try {
    const version = await getAppVersion();
    return version || UNKNOWN_VERSION;
  } catch {
    return UNKNOWN_VERSION;
  }
}

const noop: Unlisten = () => Promise.resolve();

// Subscribes to a backend event; the answer ends the subscription. Outside the desktop shell no
// event ever comes, so the subscription is a no-op.
export async function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten> {
  const bridge = desktopBridge();
  if (!bridge || typeof bridge.invoke !== "function") return noop;
  const typed = handler as (event: BridgeEvent) => void;
  if (typeof bridge.listen === "function") return bridge.listen(event, typed);
  if (typeof bridge.registerCallback !== "function") return noop;
  const callbackId = bridge.registerCallback(typed as (value: unknown) => void);
  let eventId: unknown;
  try {
    eventId = await bridge.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  } catch (error) {
    bridge.unregisterCallback?.(callbackId);
    throw error;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    bridge.unregisterCallback?.(callbackId);
    await bridge.invoke("plugin:event|unlisten", { event, eventId });
  };
}

export function openUrl(url: string, withProgram?: string): Promise<void> {
  const args: Record<string, unknown> = { url };
  if (withProgram !== undefined) args.with = withProgram;
  return rawInvoke<void>("plugin:opener|open_url", args);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const frozen = Object.freeze({
    ...options,
    ...(options.filters
      ? { filters: Object.freeze(options.filters.map((f) => Object.freeze({ name: f.name, extensions: [...f.extensions] }))) }
      : {}),
  });
  return rawInvoke<string | string[] | null>("plugin:dialog|open", { options: frozen });
}

export function homeDir(): Promise<string> {
  return rawInvoke<string>("plugin:path|resolve_directory", { directory: HOME_DIRECTORY });
}

export function joinPath(...paths: string[]): Promise<string> {
  return rawInvoke<string>("plugin:path|join", { paths });
}
