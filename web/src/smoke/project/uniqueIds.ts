import { newId } from "./newId";
import type { Project } from "./project";

/**
 * The project with a new id for every module and channel whose id an earlier one has: edits and
 * removals find them by id, so a repeated one (from an older version) would act on both.
 * Unchanged when every id is its own.
 */
export function withUniqueIds(project: Project): Project {
  const seen = new Set<string>();
  const own = (id: string) => {
    const unique = seen.has(id) ? newId() : id;
    seen.add(unique);
    return unique;
  };
  let changed = false;
  const modules = project.modules.map((module) => {
    const id = own(module.id);
    if (module.type === "Damper") {
      if (id === module.id) return module;
      changed = true;
      return { ...module, id };
    }
    const connections = module.connections.map((connection) => {
      const connectionId = own(connection.id);
      return connectionId === connection.id ? connection : { ...connection, id: connectionId };
    });
    if (id === module.id && connections.every((c, i) => c === module.connections[i])) return module;
    changed = true;
    return { ...module, id, connections };
  });
  return changed ? { ...project, modules } : project;
}
