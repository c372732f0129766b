import { useCallback, useEffect, useMemo, useState } from "react";
import { newProject } from "../project/defaults";
import type { Project } from "../project/project";
import { ProjectContext, withFieldError } from "../ProjectContext";
import { Editor } from "./Editor";
import type { SettingsField, ValidationError } from "./validation";

/** A small page that holds a project for the editor, as the configurator page does. */
export function EditorHost({
  initialProject = newProject(),
  validationError,
  onChange,
  onFieldErrors,
}: {
  initialProject?: Project;
  validationError?: ValidationError;
  onChange?: (project: Project, dirty: boolean) => void;
  onFieldErrors?: (fieldErrors: ReadonlySet<SettingsField>) => void;
}) {
  const [project, setProjectState] = useState(initialProject);
  const [fieldErrors, setFieldErrors] = useState<ReadonlySet<SettingsField>>(new Set());
  const setFieldError = useCallback(
    (field: SettingsField, inError: boolean) => setFieldErrors((current) => withFieldError(current, field, inError)),
    [],
  );
  useEffect(() => onFieldErrors?.(fieldErrors), [fieldErrors, onFieldErrors]);
  const value = useMemo(
    () => ({
      project,
      setProject: (next: Project, dirty = true) => {
        setProjectState(next);
        onChange?.(next, dirty);
      },
      fieldErrors,
      setFieldError,
    }),
    [project, onChange, fieldErrors, setFieldError],
  );
  return (
    <ProjectContext.Provider value={value}>
      <div className="h-screen">
        <Editor validationError={validationError} />
      </div>
    </ProjectContext.Provider>
  );
}
