// The content of each window mode. Modes whose screens are not built yet
// declare their window's title, icon and connection need and leave the
// area empty.

import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { HashRouter } from "react-router";
import { useSettingsEnabled } from "../chrome/SettingsContext";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { useConnection } from "../connection/ZelkConnectionContext";
import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import { CfgWindow } from "../cfg/CfgWindow";
import { ConfigurableDffWindow, DffWindow } from "../dff/DffWindows";
import { LogWindow } from "../logviewer/LogWindow";
import { ModbusHelperWindow } from "../modbus/ModbusHelperWindow";
import { SmokeConfigurator } from "../smoke/SmokeConfigurator";
import { DevShell } from "./DevShell";
import { contentNeeds, type ContentNeeds, type WindowContent } from "./windowContent";

export function ModeContent({ content }: { content: WindowContent }) {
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
