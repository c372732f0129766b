import { createContext, useContext } from "react";
import type { Project } from "./project/project";

export interface ProjectContextValue {
  project: Project;
  /** Replaces the project; it counts as an unsaved change unless `dirty` is false. */
  setProject: (project: Project, dirty?: boolean) => void;
}

export const ProjectContext = createContext<ProjectContextValue | undefined>(undefined);

export function useProjectContext(): ProjectContextValue {
  const value = useContext(ProjectContext);
  if (value === undefined) throw new Error("No ProjectContext.Provider found when calling useProjectContext");
  return value;
}
