import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./App";
import { showWindow } from "./core/transport";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The window is created hidden; show it once the first screen has been drawn.
requestAnimationFrame(() => requestAnimationFrame(() => void showWindow().catch(() => {})));
