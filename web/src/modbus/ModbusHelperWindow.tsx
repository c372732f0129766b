import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { BrowserRouter, Route, Routes } from "react-router";
import { useSettingsEnabled } from "../chrome/SettingsContext";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { ModbusHelper } from "./ModbusHelper";

// The helper's state lives in the page address, so every path shows it.
export function ModbusHelperWindow() {
  const { t } = useTranslation();
  const { setTitle } = useWindowChromeContext();
  const title = t("modbus_helper.app_title");
  useEffect(() => setTitle(title), [title, setTitle]);
  useSettingsEnabled(true);
  return (
    <BrowserRouter>
      <Routes>
        <Route path="*" element={<ModbusHelper />} />
      </Routes>
    </BrowserRouter>
  );
}
