import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { desktopBridge } from "./bridge";
import "./styles.css";

const bridge = desktopBridge();
const invoke = bridge ? bridge.invoke.bind(bridge) : undefined;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App invoke={invoke} />
  </StrictMode>,
);
