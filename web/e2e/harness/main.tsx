// Mounts pages that no route of the front end reaches yet, for the browser
// tests: /harness/?page=<name>.
import { StrictMode, type ComponentType } from "react";
import { createRoot } from "react-dom/client";
import "../../src/index.css";
import { LayerRoot } from "../../src/kit";
import { ComponentsPage } from "../../src/pages/dev/ComponentsPage";
import { DffViewerPage } from "./dffViewerPage";

const pages: Record<string, ComponentType> = {
  components: ComponentsPage,
  "dff-viewer": DffViewerPage,
};

const name = new URLSearchParams(window.location.search).get("page") ?? "";
const Page = pages[name];
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LayerRoot>{Page ? <Page /> : <p>No page named &quot;{name}&quot;.</p>}</LayerRoot>
    </StrictMode>,
  );
}
