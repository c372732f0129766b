import { useMemo, useState } from "react";
import { newProject } from "../project/defaults";
import type { Project } from "../project/project";
import { watchdogTextOf } from "../project/watchdogText";
import { ProjectContext } from "../ProjectContext";
import { Editor } from "./Editor";
import type { ValidationError } from "./validation";

/** A small page that holds a project for the editor, as the configurator page does. */
export function EditorHost({
  initialProject = newProject(),
  validationError,
  onChange,
  onWatchdogText,
}: {
  initialProject?: Project;
  validationError?: ValidationError;
  onChange?: (project: Project, dirty: boolean) => void;
  onWatchdogText?: (text: string) => void;
}) {
  const [project, setProjectState] = useState(initialProject);
  const [typedWatchdog, setTypedWatchdog] = useState<string>();
  const watchdogText = typedWatchdog ?? watchdogTextOf(project.settings.watchdogTimeout);
  const value = useMemo(
    () => ({
      project,
      setProject: (next: Project, dirty = true) => {
        setProjectState(next);
        onChange?.(next, dirty);
      },
      watchdogText,
      setWatchdogText: (text: string) => {
        setTypedWatchdog(text);
        onWatchdogText?.(text);
      },
    }),
    [project, onChange, watchdogText, onWatchdogText],
  );
  return (
    <ProjectContext.Provider value={value}>
      <div className="h-screen">
        <Editor validationError={validationError} />
      </div>
    </ProjectContext.Provider>
  );
}
