// Mounts pages that no route of the front end reaches yet, for the browser
// tests: /harness/?page=<name>.
import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "../../src/index.css";
import { ApiServerConnection } from "../../src/api";
import { ZelkServerConnectionContext } from "../../src/connection/ZelkServerConnectionContext";
import { LayerRoot } from "../../src/kit";
import { ApiViewer } from "../../src/pages/dev/ApiViewer";
import { ComponentsPage } from "../../src/pages/dev/ComponentsPage";
import { DataPointList } from "../../src/pages/dev/DataPointList";
import { AgentPages } from "./agentPages";
import { DffViewerPage } from "./dffViewerPage";
import { EditorPage } from "./editorPage";
import { DialogLayersPage } from "./dialogLayersPage";
import { ModbusHelperPage } from "./modbusHelperPage";

const query = new URLSearchParams(window.location.search);

// The API server a page talks to: ?server=127.0.0.1:<port>&token=<token>.
let connection: ApiServerConnection | undefined;
function WithServer({ page: Page }: { page: ComponentType }) {
  connection ??= new ApiServerConnection(query.get("server") ?? "127.0.0.1:1", query.get("token") ?? "");
  return (
    <ZelkServerConnectionContext.Provider value={connection}>
      <Page />
    </ZelkServerConnectionContext.Provider>
  );
}

const pages: Record<string, ComponentType> = {
  components: ComponentsPage,
  "dff-viewer": DffViewerPage,
  "modbus-helper": ModbusHelperPage,
  editor: EditorPage,
  "data-point-list": DataPointList,
  "api-viewer": () => <WithServer page={ApiViewer} />,
  "dialog-layers": DialogLayersPage,
  "agent-pages": AgentPages,
};

const name = query.get("page") ?? "";
const Page = pages[name];
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LayerRoot>{Page ? <Page /> : <p>No page named &quot;{name}&quot;.</p>}</LayerRoot>
    </StrictMode>,
  );
}
