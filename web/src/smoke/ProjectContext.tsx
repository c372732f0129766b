import { createContext, useContext } from "react";
import type { SettingsField } from "./editor/validation";
import type { Project } from "./project/project";

export interface ProjectContextValue {
  project: Project;
  /** Replaces the project; it counts as an unsaved change unless `dirty` is false. */
  setProject: (project: Project, dirty?: boolean) => void;
  /** The settings fields whose text fails the field's own check; while one is set the project is invalid. */
  fieldErrors: ReadonlySet<SettingsField>;
  setFieldError: (field: SettingsField, inError: boolean) => void;
}

export const ProjectContext = createContext<ProjectContextValue | undefined>(undefined);

export function useProjectContext(): ProjectContextValue {
  const value = useContext(ProjectContext);
  if (value === undefined) throw new Error("No ProjectContext.Provider found when calling useProjectContext");
  return value;
}

/** The field-error set with one field's state changed; the same set when nothing changes. */
export function withFieldError(errors: ReadonlySet<SettingsField>, field: SettingsField, inError: boolean): ReadonlySet<SettingsField> {
  if (errors.has(field) === inError) return errors;
  const next = new Set(errors);
  if (inError) next.add(field);
  else next.delete(field);
  return next;
}
