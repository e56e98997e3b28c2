import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { AppRoot } from "./app/app-root";
import { installLinkHandler } from "./app/link-handler";
import { CoreApi } from "./core/api";
import { installFileDropGuard } from "./lib/file-drops";
import { installFocusReturn } from "./lib/focus-return";
import { PrefsStore } from "./stores/prefs-store";
import { ThemeStore } from "./stores/theme-store";
import { UpdaterStore } from "./stores/updater-store";
import { Toaster } from "./ui/sonner";
import { TooltipProvider } from "./ui/tooltip";

installLinkHandler();
installFocusReturn();
installFileDropGuard();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ThemeStore>
      <PrefsStore>
        <UpdaterStore>
          <TooltipProvider delayDuration={300}>
            <AppRoot />
            <Toaster />
          </TooltipProvider>
        </UpdaterStore>
      </PrefsStore>
    </ThemeStore>
  </StrictMode>,
);

// The window is created hidden; show it once the first screen has been drawn.
requestAnimationFrame(() => requestAnimationFrame(() => void CoreApi.shell.showWindow().catch(() => {})));
