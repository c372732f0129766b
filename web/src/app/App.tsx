// The window root: asks for the window's configuration once, then draws the
// shared layers around the content of the window's mode.

import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { ApiServerConnection } from "../api/apiServerConnection";
import { ConnectDialog } from "../chrome/ConnectDialog";
import { SettingsProvider } from "../chrome/SettingsContext";
import { WebTitleBar } from "../chrome/WebTitleBar";
import { ZelkConnectionProvider } from "../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../connection/ZelkServerConnectionContext";
import { appWindow } from "../framework";
import { SettingsDialog } from "../i18n/SettingsDialog";
import { api, type DffJson, type WindowConfig } from "../ipc";
import { LayerRoot } from "../kit";
import type { CloseRegistry } from "./closeRegistry";
import { CloseRegistryContext } from "./CloseRegistryContext";
import { ModeContent, prefetchScreens } from "./ModeContent";
import { setAllowUnreleased } from "./releaseFlag";
import { windowContent } from "./windowContent";

// Texts of a configuration longer than this reach the log as their start and length.
const recordedTextLength = 200;

function componentCount(form: DffJson): number {
  return 1 + (Array.isArray(form.Children) ? form.Children.reduce((sum, child) => sum + componentCount(child), 0) : 0);
}

// A window's configuration in the log: never the token, a form as its type, name and number
// of components and a long text as its start and length, since a form's JSON may be megabytes.
export function recordedConfig(config: WindowConfig): Record<string, unknown> {
  const { authToken: _token, ...shown } = config;
  const record: Record<string, unknown> = { ...shown };
  if ("dffJson" in shown) {
    record.dffJson = { Type: shown.dffJson.Type, Name: shown.dffJson.Name, components: componentCount(shown.dffJson) };
  }
  for (const key of ["cfgText", "scp"]) {
    const text = record[key];
    if (typeof text === "string" && text.length > recordedTextLength) {
      record[key] = `${text.slice(0, recordedTextLength)}... (${text.length} characters)`;
    }
  }
  return record;
}

let startupConfig: Promise<WindowConfig> | undefined;

// Asks for the window's configuration once; as soon as it is known, the mode's screens are
// fetched, while the texts and the root are still being set up.
export function requestStartupConfig(): Promise<WindowConfig> {
  startupConfig ??= api.get_startup_config().then((answer) => {
    prefetchScreens(answer.mode);
    return answer;
  });
  return startupConfig;
}

export function App({ closeRegistry }: { closeRegistry: CloseRegistry }) {
  const [config, setConfig] = useState<WindowConfig>();
  const { i18n } = useTranslation();
  useEffect(() => {
    let alive = true;
    requestStartupConfig().then(
      async (answer) => {
        if (!alive) return;
        // The shell may have prepared this page long before its window: the language is
        // found again now, since another window may have changed it meanwhile.
        await i18n.changeLanguage();
        if (!alive) return;
        console.log("Starting App, config:", recordedConfig(answer));
        setAllowUnreleased(answer.allowUnreleased);
        setConfig(answer);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [i18n]);
  if (!config) return null;
  return <Running config={config} closeRegistry={closeRegistry} />;
}

function Running({ config, closeRegistry }: { config: WindowConfig; closeRegistry: CloseRegistry }) {
  const server = useMemo(() => new ApiServerConnection(config.serverAddress, config.authToken), [config]);
  const content = windowContent(config);
  const requestClose = useCallback(() => void closeRegistry.requestClose(() => appWindow.destroy()), [closeRegistry]);
  // A close that reaches the page anyway (a command, a screen's own close)
  // is refused while a transfer's stream is open.
  useEffect(
    () =>
      closeRegistry.onCloseRequested((event) => {
        if (server.openTransfers.count() > 0) event.preventDefault();
      }),
    [closeRegistry, server],
  );
  return (
    <CloseRegistryContext.Provider value={closeRegistry}>
      <ZelkServerConnectionContext.Provider value={server}>
        <ZelkConnectionProvider onWillClose={closeRegistry.onWillClose}>
          <SettingsProvider initialEnabled={content.mode === "dev"}>
            <WebTitleBar requestClose={requestClose}>
              <LayerRoot>
                <SettingsDialog />
                <ConnectDialog />
                <ModeContent content={content} />
              </LayerRoot>
            </WebTitleBar>
          </SettingsProvider>
        </ZelkConnectionProvider>
      </ZelkServerConnectionContext.Provider>
    </CloseRegistryContext.Provider>
  );
}
