import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { rejectionText, type Invoke } from "./ipc/bridge";

// The routed layout replaces this body; until then it shows the shell's version as a start-up check.
type Status =
  | { state: "loading" }
  | { state: "ready"; version: string }
  | { state: "error"; message: string }
  | { state: "no_bridge" };

export function App({ invoke }: { invoke: Invoke | undefined }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<Status>(invoke ? { state: "loading" } : { state: "no_bridge" });

  useEffect(() => {
    if (!invoke) return;
    let live = true;
    invoke("plugin:app|version").then(
      (version) => live && setStatus({ state: "ready", version: String(version) }),
      (reason: unknown) => live && setStatus({ state: "error", message: rejectionText(reason) }),
    );
    return () => {
      live = false;
    };
  }, [invoke]);

  let line: string;
  switch (status.state) {
    case "loading":
      line = t("status.loading");
      break;
    case "ready":
      line = t("status.ready", { version: status.version });
      break;
    case "error":
      line = t("status.error", { message: status.message });
      break;
    case "no_bridge":
      line = t("status.no_bridge");
      break;
  }

  return (
    <main className="shell">
      <h1>{t("app.title")}</h1>
      <p className="tagline">{t("app.tagline")}</p>
      <p id="status" role="status" data-state={status.state}>
        {line}
      </p>
    </main>
  );
}
