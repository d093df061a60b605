import { useEffect } from "react";
import { useLayoutStore } from "../stores/layoutStore";
import { useConsentStore } from "./consent";
import { ConsentDialog } from "./ConsentDialog";
import { applyConsent } from "./telemetry";

// Placed once in the layout: asks while the consent is undecided and applies every decision.
// While the vault is locked it asks once the lock screen's form is there: dialogs stack in the
// order they open, and a form opened later would cover the question.
export function ConsentGate({ locked = false }: { locked?: boolean }) {
  const consent = useConsentStore((s) => s.consent);
  const lockFormShown = useLayoutStore((s) => s.lockFormShown);
  const setConsent = useConsentStore((s) => s.setConsent);
  useEffect(() => {
    void applyConsent(consent);
  }, [consent]);
  return (
    <ConsentDialog open={consent === "undecided" && (!locked || lockFormShown)} onAccept={() => setConsent("granted")} onDecline={() => setConsent("denied")} />
  );
}
