// The smoke-control editor on a project of its own, in English.
import { useEffect, useState } from "react";
import { initI18n } from "../../src/i18n/i18n";
import { newFireCell, newProject } from "../../src/smoke/project/defaults";
import { EditorHost } from "../../src/smoke/editor/EditorHost";

const project = { ...newProject(), settings: { ...newProject().settings, projectName: "Hall" }, fireCells: [newFireCell(1), newFireCell(2)] };

export function EditorPage() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    void initI18n().then((i18n) => i18n.changeLanguage("en")).then(() => setReady(true));
  }, []);
  return ready ? <EditorHost initialProject={project} /> : null;
}
