import { opener } from "../framework";
import { makerSiteUrl } from "../theme/site";

export const documentationPage = new URL("modbus/", makerSiteUrl).toString();
export const supportPage = new URL("support-mjukvaror/", makerSiteUrl).toString();

// Outside pages open in the system's browser, not in the window.
export function openOutside(url: string) {
  void opener.openUrl(url).catch((error: unknown) => console.error("Failed to open", url, String(error)));
}

export const documentationLinks: { key: string; anchor: string; sub?: boolean }[] = [
  { key: "documentation", anchor: "#intro" },
  { key: "brytvel", anchor: "#brytvel" },
  { key: "connection", anchor: "#connect" },
  { key: "device_id", anchor: "#unit-id" },
  { key: "modbus_register", anchor: "#registers" },
  { key: "coils", anchor: "#coils", sub: true },
  { key: "1_0_base", anchor: "#base", sub: true },
  { key: "eeprom", anchor: "#eeprom", sub: true },
  { key: "error_handling", anchor: "#errors" },
];
