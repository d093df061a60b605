import type { BridgeEvent, TolvarekBridge, Unlisten } from "../ipc/bridge";

// A stand-in for the desktop shell's bridge in component tests: records every call, answers from a
// table of handlers (anything else resolves to null) and delivers events to subscribers.
export type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface MockBridge {
  calls: Array<[string, Record<string, unknown> | undefined]>;
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  bridge: TolvarekBridge;
}

// The concept commands read their ids as texts; the shell's argument reader refuses a JSON number
// before any handler runs, with this text. The mock refuses the same way, so a screen that sends a
// number fails its tests as it would fail in the window.
const TEXT_ID_ARGS: Record<string, readonly string[]> = {
  list_patient_concepts: ["patientId"],
  get_concept_mentions: ["patientId", "conceptId"],
  delete_concept_mention: ["mentionId"],
  create_concept_mention: ["conceptId"],
};
function refusedTextId(command: string, args: Record<string, unknown> | undefined): string | null {
  for (const key of TEXT_ID_ARGS[command] ?? []) {
    const value = args?.[key];
    if (typeof value === "number") {
      return `invalid args \`${key}\` for command \`${command}\`: invalid type: integer \`${value}\`, expected a string`;
    }
  }
  return null;
}

export function installBridge(handlers: Record<string, Handler> = {}): MockBridge {
  const calls: MockBridge["calls"] = [];
  const subscribers = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  let nextId = 1;
  const invoke = (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    const refused = refusedTextId(command, args);
    if (refused) return Promise.reject(refused);
    const handler = mock.handlers[command];
    try {
      return Promise.resolve(handler ? handler(args) : null);
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const bridge: TolvarekBridge = {
    invoke,
    listen(event, handler) {
      const id = nextId++;
      subscribers.set(id, { event, handler });
      const unlisten: Unlisten = () => {
        subscribers.delete(id);
        return Promise.resolve();
      };
      return Promise.resolve(unlisten);
    },
  };
  const mock: MockBridge = {
    calls,
    handlers,
    bridge,
    emit(event, payload) {
      for (const [id, s] of [...subscribers]) if (s.event === event) s.handler({ event, id, payload });
    },
    listeners(event) {
      return [...subscribers.values()].filter((s) => s.event === event).length;
    },
  };
  Object.defineProperty(window, "__TOLVAREK__", { value: bridge, configurable: true, writable: true });
  return mock;
}

export function removeBridge(): void {
  if ("__TOLVAREK__" in window) delete (window as { __TOLVAREK__?: unknown }).__TOLVAREK__;
}
