import type { BridgeEvent, Unlisten } from "./bridge";
import { listen } from "./shell";

export const DATABASE_UNLOCKED_EVENT = "database://unlocked";
export const GO_TO_SECURITY_EVENT = "settings://go-to-security";

export const LAYOUT_EVENTS = [
  "indexing://status",
  "menu://preferences",
  "menu://about",
  "menu://check-updates",
  "menu://contact-support",
  "menu://dev-sync-calendar",
  "menu://export-diagnostics",
] as const;
export type LayoutEvent = (typeof LAYOUT_EVENTS)[number];

export const raiseWindowEvent = (name: string) => window.dispatchEvent(new Event(name));

// Subscribes one after another, in the table's order; the answer ends every subscription made, also
// when it is called while the subscribing is still under way.
export function subscribeLayoutEvents(handlers: Record<LayoutEvent, (event: BridgeEvent) => void>): () => void {
  const made: Unlisten[] = [];
  let ended = false;
  void (async () => {
    for (const name of LAYOUT_EVENTS) {
      if (ended) return;
      try {
        const unlisten = await listen(name, (e) => handlers[name](e));
        if (ended) void unlisten().catch(() => {});
        else made.push(unlisten);
      } catch (error) {
        console.error(`[layout] could not subscribe to ${name}`, error);
      }
    }
  })();
  return () => {
    ended = true;
    for (const unlisten of made.splice(0)) void unlisten().catch(() => {});
  };
}
