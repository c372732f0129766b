import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./api/zodSetup";
import { App, requestStartupConfig } from "./app/App";
import { CloseRegistry } from "./app/closeRegistry";
import { prefetchAllScreens, prefetchScreens } from "./app/ModeContent";
import { installConsoleForwarding } from "./app/consoleForwarding";
import { appWindow, log } from "./framework";
import { initI18n } from "./i18n/i18n";
import "./index.css";

const levelNames = ["trace", "trace", "debug", "info", "warn", "error"] as const;

// Failures of the log call itself are not handled: the console has the text.
installConsoleForwarding(
  (level, message, location) => void log(levelNames[level] ?? "info", message, location).catch(() => {}),
);

const closeRegistry = new CloseRegistry();
void appWindow
  .onCloseRequested(() => void closeRegistry.requestClose(() => appWindow.destroy()).catch(() => {}))
  .catch(() => {});

// The shell names the window's mode in the address, so its screens are fetched
// during the bridge hand-shake; the configuration still decides what is shown. A
// page without a mode is one the shell prepares ahead of its window.
const addressedMode = new URLSearchParams(location.search).get("mode");
if (addressedMode !== null) prefetchScreens(addressedMode);
else requestIdleCallback(prefetchAllScreens, { timeout: 2000 });
// The bridge hand-shake runs while the texts are set up.
void requestStartupConfig().catch(() => {});
void initI18n().then(() => {
  const root = document.getElementById("root");
  if (root) {
    createRoot(root).render(
      <StrictMode>
        <App closeRegistry={closeRegistry} />
      </StrictMode>,
    );
  }
});
