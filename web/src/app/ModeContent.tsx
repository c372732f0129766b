// The content of each window mode. Modes whose screens are not built yet
// declare their window's title, icon and connection need and leave the
// area empty.

import { lazy, Suspense, useEffect, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { HashRouter } from "react-router";
import { useSettingsEnabled } from "../chrome/SettingsContext";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { useConnection } from "../connection/ZelkConnectionContext";
import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import { contentNeeds, type ContentNeeds, type WindowContent } from "./windowContent";

// Each mode's screens load as a chunk of their own, so a window fetches only what it shows.
const CfgWindow = lazy(() => import("../cfg/CfgWindow").then((m) => ({ default: m.CfgWindow })));
const DffWindow = lazy(() => import("../dff/DffWindows").then((m) => ({ default: m.DffWindow })));
const ConfigurableDffWindow = lazy(() => import("../dff/DffWindows").then((m) => ({ default: m.ConfigurableDffWindow })));
const LogWindow = lazy(() => import("../logviewer/LogWindow").then((m) => ({ default: m.LogWindow })));
const ModbusHelperWindow = lazy(() => import("../modbus/ModbusHelperWindow").then((m) => ({ default: m.ModbusHelperWindow })));
const SmokeConfigurator = lazy(() => import("../smoke/SmokeConfigurator").then((m) => ({ default: m.SmokeConfigurator })));
const DevShell = lazy(() => import("./DevShell").then((m) => ({ default: m.DevShell })));

export function ModeContent({ content }: { content: WindowContent }) {
  return <Suspense fallback={null}>{modeScreen(content)}</Suspense>;
}

function modeScreen(content: WindowContent): ReactNode {
  switch (content.mode) {
    case "dev":
      return (
        <HashRouter>
          <DevShell />
        </HashRouter>
      );
    case "modbus-helper":
      return <ModbusHelperWindow />;
    case "dff":
      return <DffWindow dffJson={content.dffJson} connection={content.connection} />;
    case "configurable-dff":
      return <ConfigurableDffWindow dffJson={content.dffJson} />;
    case "log":
      return <LogWindow connection={content.connection} />;
    case "cfg":
      return <CfgWindow cfgText={content.cfgText} connection={content.connection} />;
    case "configurable-cfg":
      return <CfgWindow cfgText={content.cfgText} />;
    case "smoke-configurator":
      return <SmokeConfigurator scp={content.scp} zelkCon={content.zelkCon} extract={content.extract} />;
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
