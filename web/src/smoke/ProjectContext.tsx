import { createContext, useContext } from "react";
import type { Project } from "./project/project";

export interface ProjectContextValue {
  project: Project;
  /** Replaces the project; it counts as an unsaved change unless `dirty` is false. */
  setProject: (project: Project, dirty?: boolean) => void;
  /**
   * The text the watchdog field shows. The project holds a number, and a typed text that is none
   * it can hold (70, 07) stays here, where the field's going away cannot take it along: the
   * project check refuses the project while this text is not the project's own.
   */
  watchdogText: string;
  setWatchdogText: (text: string) => void;
}

export const ProjectContext = createContext<ProjectContextValue | undefined>(undefined);

export function useProjectContext(): ProjectContextValue {
  const value = useContext(ProjectContext);
  if (value === undefined) throw new Error("No ProjectContext.Provider found when calling useProjectContext");
  return value;
}
