import { RouterProvider } from "@tanstack/react-router";
import { useState } from "react";
import type { Invoke } from "./ipc/bridge";
import { createAppRouter } from "./routes/router";

type AppRouter = ReturnType<typeof createAppRouter>;

// The routed frame. The bridge is read by the IPC client itself; `invoke` stays for the entry point.
export function App(props: { invoke?: Invoke; router?: AppRouter }) {
  const [router] = useState(() => props.router ?? createAppRouter());
  return <RouterProvider router={router} />;
}
