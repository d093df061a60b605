import { useEffect } from "react";
import { useConsentStore } from "./consent";
import { ConsentDialog } from "./ConsentDialog";
import { applyConsent } from "./telemetry";

// Placed once in the layout: applies every decision, and asks while the consent is undecided when
// `ask` is set. While the vault is locked the lock screen asks instead (see `ConsentQuestion`).
export function ConsentGate({ ask = true }: { ask?: boolean }) {
  const consent = useConsentStore((s) => s.consent);
  useEffect(() => {
    void applyConsent(consent);
  }, [consent]);
  return ask ? <ConsentQuestion /> : null;
}

// The question alone. The lock screen renders it inside its own dialog: a nested dialog mounts after
// its parent, so the question stays on top however often the lock screen's dialog is mounted again
// (dialogs that are siblings stack in the order they open).
export function ConsentQuestion() {
  const consent = useConsentStore((s) => s.consent);
  const setConsent = useConsentStore((s) => s.setConsent);
  return <ConsentDialog open={consent === "undecided"} onAccept={() => setConsent("granted")} onDecline={() => setConsent("denied")} />;
}
