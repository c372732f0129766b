// The developer window: a navigation list of the developer pages beside the
// current page.

import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { NavLink, Route, Routes } from "react-router";
import { api } from "../ipc";
import { Button } from "../kit";
import { LogViewer } from "../logviewer/LogViewer";
import { ModbusHelper } from "../modbus/ModbusHelper";
import { AgentView } from "../pages/dev/AgentView";
import { ApiViewer } from "../pages/dev/ApiViewer";
import { CfgUploader } from "../pages/dev/CfgUploader";
import { ComponentsPage } from "../pages/dev/ComponentsPage";
import { ConfigReader } from "../pages/dev/ConfigReader";
import { DataPointList } from "../pages/dev/DataPointList";
import { Manager } from "../pages/dev/Manager";
import { WebDff } from "../pages/dev/WebDff";
import { SmokeConfigurator } from "../smoke/SmokeConfigurator";
import { StartPage } from "./StartPage";

interface DevPage {
  label: string;
  path: string;
  page?: ReactNode;
}

// Pages without an element yet show an empty area.
export const devPages: DevPage[] = [
  { label: "Start Page", path: "", page: <StartPage /> },
  { label: "Components Page", path: "components-page", page: <ComponentsPage /> },
  { label: "Config Reader", path: "config-reader", page: <ConfigReader /> },
  { label: "Log Viewer", path: "log-viewer", page: <LogViewer /> },
  { label: "API Viewer", path: "api-viewer", page: <ApiViewer /> },
  { label: "WebDFF", path: "web-dff", page: <WebDff /> },
  { label: "Modbus Helper", path: "modbus-helper", page: <ModbusHelper /> },
  { label: "Zaroz Ovaravavodiv", path: "smoke-configurator", page: <SmokeConfigurator /> },
  { label: "CFG Uploader", path: "cfg-uploader", page: <CfgUploader /> },
  { label: "Datapoint List", path: "data-point-list", page: <DataPointList /> },
  { label: "Manager", path: "manager", page: <Manager /> },
  { label: "Agent View", path: "agent-view", page: <AgentView /> },
];

export function DevShell() {
  const { t } = useTranslation();
  return (
    <div className="flex h-full">
      <nav className="flex w-52 shrink-0 flex-col border-r border-gray py-2">
        <ul className="flex flex-col">
          {devPages.map(({ label, path }) => (
            <li key={path}>
              <NavLink
                to={`/${path}`}
                end
                className={({ isActive }) =>
                  `block border-l-4 px-4 py-1.5 hover:bg-gray ${isActive ? "border-zelk text-zelk" : "border-transparent"}`
                }
              >
                {label}
              </NavLink>
            </li>
          ))}
        </ul>
        <div className="flex-1" />
        <div className="px-4 py-2">
          <Button variant="secondary" className="w-full" onClick={() => void api.open_log_dir().catch(() => {})}>
            {t("common.button.open_logs")}
          </Button>
        </div>
      </nav>
      <div className="min-w-0 flex-1 overflow-auto">
        <Routes>
          {devPages.map(({ path, page }) => (
            <Route key={path} path={`/${path}`} element={page ?? <div />} />
          ))}
        </Routes>
      </div>
    </div>
  );
}
