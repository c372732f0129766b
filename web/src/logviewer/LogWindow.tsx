import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkUnitConnectionProps } from "../api/connectionProps";
import { zelkAddrToString } from "../api/zelkAddr";
import { useSettingsEnabled } from "../chrome/SettingsContext";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { LogViewer } from "./LogViewer";

// The event log of the unit the window was opened for.
export function LogWindow({ connection }: { connection: ZelkUnitConnectionProps }) {
  const { t } = useTranslation();
  const { setTitle } = useWindowChromeContext();
  const unit = connection.zelkUnit;
  const title = `${unit === "central" ? t("connect_zelk.central_unit") : zelkAddrToString(unit)} - ${t("log_viewer.log")}`;
  useEffect(() => setTitle(title), [title, setTitle]);
  useSettingsEnabled(true);
  return <LogViewer connection={connection} />;
}
