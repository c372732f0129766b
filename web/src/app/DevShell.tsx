// The developer window: a navigation list of the developer pages beside the
// current page.

import { lazy, Suspense, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { NavLink, Route, Routes } from "react-router";
import { useOpenTransfers } from "../connection/ZelkServerConnectionContext";
import { api } from "../ipc";
import { Button } from "../kit";
import { cx } from "../kit/cx";
import { StartPage } from "./StartPage";

// Every page but the start page loads as a chunk of its own on its route.
const ComponentsPage = lazy(() => import("../pages/dev/ComponentsPage").then((m) => ({ default: m.ComponentsPage })));
const ConfigReader = lazy(() => import("../pages/dev/ConfigReader").then((m) => ({ default: m.ConfigReader })));
const LogViewer = lazy(() => import("../logviewer/LogViewer").then((m) => ({ default: m.LogViewer })));
const ApiViewer = lazy(() => import("../pages/dev/ApiViewer").then((m) => ({ default: m.ApiViewer })));
const WebDff = lazy(() => import("../pages/dev/WebDff").then((m) => ({ default: m.WebDff })));
const ModbusHelper = lazy(() => import("../modbus/ModbusHelper").then((m) => ({ default: m.ModbusHelper })));
const SmokeConfigurator = lazy(() => import("../smoke/SmokeConfigurator").then((m) => ({ default: m.SmokeConfigurator })));
const CfgUploader = lazy(() => import("../pages/dev/CfgUploader").then((m) => ({ default: m.CfgUploader })));
const DataPointList = lazy(() => import("../pages/dev/DataPointList").then((m) => ({ default: m.DataPointList })));
const Manager = lazy(() => import("../pages/dev/Manager").then((m) => ({ default: m.Manager })));
const AgentView = lazy(() => import("../pages/dev/AgentView").then((m) => ({ default: m.AgentView })));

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
  // Another page would take a transfer's progress out of view while it still writes.
  const writing = useOpenTransfers() > 0;
  return (
    <div className="flex h-full">
      <nav className="flex w-52 shrink-0 flex-col border-r border-gray py-2">
        <ul className="flex flex-col">
          {devPages.map(({ label, path }) => (
            <li key={path}>
              <NavLink
                to={`/${path}`}
                end
                aria-disabled={writing || undefined}
                onClick={(event) => writing && event.preventDefault()}
                className={({ isActive }) =>
                  cx(
                    "block border-l-4 px-4 py-1.5",
                    writing ? "cursor-default" : "hover:bg-gray",
                    isActive ? "border-zelk text-zelk" : "border-transparent",
                    writing && !isActive && "text-moon-thin",
                  )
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
        <Suspense fallback={null}>
          <Routes>
            {devPages.map(({ path, page }) => (
              <Route key={path} path={`/${path}`} element={page ?? <div />} />
            ))}
          </Routes>
        </Suspense>
      </div>
    </div>
  );
}
