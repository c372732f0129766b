// The content of each window mode. Modes whose screens are not built yet
// declare their window's title, icon and connection need and leave the
// area empty.

import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { HashRouter } from "react-router";
import { useSettingsEnabled } from "../chrome/SettingsContext";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { useConnection } from "../connection/ZelkConnectionContext";
import { appWindow } from "../framework";
import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import { contentNeeds, type ContentNeeds, type WindowContent } from "./windowContent";

// Each mode's screens are a chunk of their own, so a window fetches only what it shows. The
// chunk is awaited here rather than through a suspending component: React holds back content
// that follows a shown fallback for a while, which would delay every window's first screen.
const screenModules = {
  dev: () => import("./DevShell"),
  "modbus-helper": () => import("../modbus/ModbusHelperWindow"),
  dff: () => import("../dff/DffWindows"),
  "configurable-dff": () => import("../dff/DffWindows"),
  log: () => import("../logviewer/LogWindow"),
  cfg: () => import("../cfg/CfgWindow"),
  "configurable-cfg": () => import("../cfg/CfgWindow"),
  "smoke-configurator": () => import("../smoke/SmokeConfigurator"),
};
type ScreenModes = keyof typeof screenModules;
type LoadedScreens = { [M in ScreenModes]?: Awaited<ReturnType<(typeof screenModules)[M]>> };

const hasScreenModule = (mode: string): mode is ScreenModes => Object.hasOwn(screenModules, mode);

// Each mode's chunk is fetched once; what has arrived is kept so that a screen drawn after it
// shows at once.
const fetched = new Map<ScreenModes, Promise<void>>();
const arrived: LoadedScreens = {};

function fetchScreens<M extends ScreenModes>(mode: M): Promise<void> {
  let fetching = fetched.get(mode);
  if (!fetching) {
    fetching = screenModules[mode]().then((module) => {
      (arrived as Record<M, unknown>)[mode] = module;
    });
    fetched.set(mode, fetching);
  }
  return fetching;
}

// Starts fetching a mode's screens before anything is drawn, beside the rest of the start-up.
export function prefetchScreens(mode: string) {
  if (hasScreenModule(mode)) fetchScreens(mode).catch(() => {});
}

// A page prepared ahead of its window does not know its mode yet: it fetches the screens of
// every mode while it waits, so the window that takes it draws without a fetch.
export function prefetchAllScreens() {
  for (const mode of Object.keys(screenModules)) prefetchScreens(mode);
}

// The shell prepares the page of the next window once this one has drawn its first screen.
let firstScreenReported = false;
function reportFirstScreen() {
  if (firstScreenReported) return;
  firstScreenReported = true;
  const report = () => void appWindow.drawn().catch(() => {});
  if (typeof requestAnimationFrame !== "function") return report();
  // The second frame's callback runs once the first frame with the screen has been drawn.
  requestAnimationFrame(() => requestAnimationFrame(report));
}

export function ModeContent({ content }: { content: WindowContent }) {
  const mode = content.mode;
  const [loaded, setLoaded] = useState<LoadedScreens>(() => ({ ...arrived }));
  const shown = hasScreenModule(mode) && loaded[mode] !== undefined;
  useEffect(() => {
    if (shown || !hasScreenModule(mode)) reportFirstScreen();
  }, [mode, shown]);
  useEffect(() => {
    if (!hasScreenModule(mode) || shown) return;
    let alive = true;
    fetchScreens(mode).then(
      () => alive && setLoaded({ ...arrived }),
      (error: unknown) => console.error("Failed to load the window's screens", error),
    );
    return () => {
      alive = false;
    };
  }, [mode, shown]);
  return modeScreen(content, loaded);
}

function modeScreen(content: WindowContent, loaded: LoadedScreens): ReactNode {
  switch (content.mode) {
    case "dev": {
      const module = loaded.dev;
      return module ? (
        <HashRouter>
          <module.DevShell />
        </HashRouter>
      ) : null;
    }
    case "modbus-helper": {
      const module = loaded["modbus-helper"];
      return module ? <module.ModbusHelperWindow /> : null;
    }
    case "dff": {
      const module = loaded.dff;
      return module ? <module.DffWindow dffJson={content.dffJson} connection={content.connection} /> : null;
    }
    case "configurable-dff": {
      const module = loaded["configurable-dff"];
      return module ? <module.ConfigurableDffWindow dffJson={content.dffJson} /> : null;
    }
    case "log": {
      const module = loaded.log;
      return module ? <module.LogWindow connection={content.connection} /> : null;
    }
    case "cfg": {
      const module = loaded.cfg;
      return module ? <module.CfgWindow cfgText={content.cfgText} connection={content.connection} /> : null;
    }
    case "configurable-cfg": {
      const module = loaded["configurable-cfg"];
      return module ? <module.CfgWindow cfgText={content.cfgText} /> : null;
    }
    case "smoke-configurator": {
      const module = loaded["smoke-configurator"];
      return module ? <module.SmokeConfigurator scp={content.scp} zelkCon={content.zelkCon} extract={content.extract} /> : null;
    }
    default:
      return <PendingScreen needs={contentNeeds(content)} />;
  }
}

function PendingScreen({ needs }: { needs: ContentNeeds }) {
  const { t } = useTranslation();
  const { setTitle, setIcon } = useWindowChromeContext();
  const title = needs.title?.(t);
  useEffect(() => {
    if (title !== undefined) setTitle(title);
    if (needs.icon) setIcon(needs.icon);
  }, [title, needs.icon, setTitle, setIcon]);
  useSettingsEnabled(needs.settingsEnabled ?? false);
  return needs.level ? <ConnectionNeed level={needs.level} policy={needs.policy ?? "allow"} connection={needs.connection} /> : null;
}

function ConnectionNeed({ level, policy, connection }: Required<Pick<ContentNeeds, "level" | "policy">> & Pick<ContentNeeds, "connection">) {
  if (level === "unit") return <UnitNeed policy={policy} connection={connection as ZelkUnitConnectionProps | undefined} />;
  return <BusNeed policy={policy} connection={connection as ZelkBusConnectionProps | undefined} />;
}

function UnitNeed({ policy, connection }: { policy: ContentNeeds["policy"] & string; connection?: ZelkUnitConnectionProps }) {
  useConnection("unit", policy, connection);
  return null;
}

function BusNeed({ policy, connection }: { policy: ContentNeeds["policy"] & string; connection?: ZelkBusConnectionProps }) {
  useConnection("bus", policy, connection);
  return null;
}
