import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";

const root = document.getElementById("root");
if (root) {
  // The window root draws into this element; until then it stays empty.
  createRoot(root).render(<StrictMode>{null}</StrictMode>);
}
