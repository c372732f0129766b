// What a window shows, chosen from its configuration's mode, with its
// connections in the front end's form.

import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import { zelkAddrToString } from "../api/zelkAddr";
import type { ConnectionLevel, ConnectionPolicy } from "../connection/ZelkConnectionContext";
import type { DffJson, WindowConfig } from "../ipc";
import { normaliseBusConnection, normaliseUnitConnection } from "./normalise";

export type WindowContent =
  | { mode: "dev" }
  | { mode: "dff"; dffJson: DffJson; connection: ZelkUnitConnectionProps }
  | { mode: "configurable-dff"; dffJson: DffJson }
  | { mode: "cfg"; cfgText: string; connection: ZelkUnitConnectionProps }
  | { mode: "configurable-cfg"; cfgText: string }
  | { mode: "smoke-configurator"; scp?: string; zelkCon?: ZelkBusConnectionProps; extract: boolean }
  | { mode: "modbus-helper" }
  | { mode: "log"; connection: ZelkUnitConnectionProps };

export function windowContent(config: WindowConfig): WindowContent {
  switch (config.mode) {
    case "dev":
      return { mode: "dev" };
    case "dff":
      return { mode: "dff", dffJson: config.dffJson, connection: normaliseUnitConnection(config.connection) };
    case "configurable-dff":
      return { mode: "configurable-dff", dffJson: config.dffJson };
    case "cfg":
      return { mode: "cfg", cfgText: config.cfgText, connection: normaliseUnitConnection(config.connection) };
    case "configurable-cfg":
      return { mode: "configurable-cfg", cfgText: config.cfgText };
    case "smoke-configurator":
      return {
        mode: "smoke-configurator",
        ...(config.scp === null ? {} : { scp: config.scp }),
        ...(config.zelkCon === null ? {} : { zelkCon: normaliseBusConnection(config.zelkCon) }),
        extract: config.extract,
      };
    case "modbus-helper":
      return { mode: "modbus-helper" };
    case "log":
      return { mode: "log", connection: normaliseUnitConnection(config.connection) };
    default:
      throw new Error("Unhandled case: " + (config as { mode: string }).mode);
  }
}

export type Translate = (key: string) => string;

// A window's title, icon, settings button and connection need, as its
// screen declares them.
export interface ContentNeeds {
  title?: (t: Translate) => string;
  icon?: "default" | "dff";
  settingsEnabled?: boolean;
  level?: ConnectionLevel;
  policy?: ConnectionPolicy;
  connection?: ZelkBusConnectionProps | ZelkUnitConnectionProps;
}

export function contentNeeds(content: WindowContent): ContentNeeds {
  switch (content.mode) {
    case "dev":
      return {};
    case "dff": {
      const unit = content.connection.zelkUnit;
      const name = unit === "central" ? "Central" : zelkAddrToString(unit);
      return { title: () => `${name} - DFF`, icon: "dff", level: "unit", policy: "block", connection: content.connection };
    }
    case "configurable-dff":
      return { title: () => "DFF", icon: "dff", level: "unit", policy: "request" };
    case "cfg":
      return { title: (t) => t("cfg_uploader.title_transfer_cfg"), level: "unit", policy: "block", connection: content.connection };
    case "configurable-cfg":
      return { title: (t) => t("cfg_uploader.title_transfer_cfg"), level: "unit", policy: "request" };
    case "smoke-configurator":
      return {
        title: (t) => t("smoke_configurator.app_title"),
        level: "bus",
        ...(content.zelkCon ? { policy: "allow", connection: content.zelkCon } : { policy: "request" }),
      };
    case "modbus-helper":
      return { title: (t) => t("modbus_helper.app_title"), settingsEnabled: true };
    case "log": {
      const unit = content.connection.zelkUnit;
      return {
        title: (t) => `${unit === "central" ? t("connect_zelk.central_unit") : zelkAddrToString(unit)} - ${t("log_viewer.log")}`,
        settingsEnabled: true,
        level: "unit",
        policy: "allow",
        connection: content.connection,
      };
    }
  }
}
