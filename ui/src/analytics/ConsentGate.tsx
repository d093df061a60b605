import { useEffect } from "react";
import { useConsentStore } from "./consent";
import { ConsentDialog } from "./ConsentDialog";
import { applyConsent } from "./telemetry";

// Placed once in the layout: asks while the consent is undecided and applies every decision.
export function ConsentGate() {
  const consent = useConsentStore((s) => s.consent);
  const setConsent = useConsentStore((s) => s.setConsent);
  useEffect(() => {
    void applyConsent(consent);
  }, [consent]);
  return (
    <ConsentDialog open={consent === "undecided"} onAccept={() => setConsent("granted")} onDecline={() => setConsent("denied")} />
  );
}
