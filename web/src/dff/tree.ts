// The check of a whole form tree, once per viewer: each node against its
// class, failures turned into placeholders that keep their properties and
// children, and an identity for each node among its siblings.

import { cyrb53 } from "./cyrb53";
import type { Props } from "./look";
import { classSchemas, isClassName } from "./schema";

export interface FormNode {
  // The class drawn: the node's own, or "TPlaceholder" when it failed.
  type: string;
  // The checked properties, or for a placeholder its raw ones.
  props: Props;
  children: FormNode[];
  // Identity among its siblings.
  key: string;
}

interface Issue {
  path: PropertyKey[];
  code: string;
  message: string;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function issuesOf(node: unknown): Issue[] {
  if (!isObject(node)) return [{ path: [], code: "invalid_type", message: "Expected a form object" }];
  if (!isClassName(node.Type)) {
    if (typeof node.Type !== "string") return [{ path: ["Type"], code: "invalid_type", message: "Expected a class name" }];
    return [{ path: [], code: "unknown_class", message: `Unsupported class '${node.Type}'` }];
  }
  const result = classSchemas[node.Type].safeParse(node);
  return result.success ? [] : result.error.issues.map(({ path, code, message }) => ({ path, code, message }));
}

// The shell leaves out empty names; an empty one counts as none.
function nameOf(node: unknown): string | undefined {
  return isObject(node) && typeof node.Name === "string" && node.Name !== "" ? node.Name : undefined;
}

function siblingKey(node: unknown): string {
  const name = nameOf(node);
  if (name !== undefined) return name;
  return `#${cyrb53(JSON.stringify(node) ?? "")}`;
}

function checkNode(node: unknown, path: string, log: (message: string) => void): FormNode {
  const issues = issuesOf(node);
  for (const issue of issues) {
    const at = [path, ...issue.path.map(String)].join(".");
    log(`${at} ${issue.code}: ${issue.message}`);
  }
  const props: Props = isObject(node) ? { ...node } : {};
  delete props.Children;
  const type = issues.length === 0 ? (props.Type as string) : "TPlaceholder";
  props.Type = type;

  const rawChildren = isObject(node) && Array.isArray(node.Children) ? node.Children : [];
  const usedKeys = new Set<string>();
  const children = rawChildren.map((child, index) => {
    const checked = checkNode(child, `${path}.${nameOf(child) ?? index}`, log);
    // Two siblings with one name (or one JSON text) still need keys of their own.
    let key = siblingKey(child);
    while (usedKeys.has(key)) key += `~${index}`;
    usedKeys.add(key);
    return { ...checked, key };
  });
  return { type, props, children, key: siblingKey(node) };
}

export function checkTree(root: unknown, log: (message: string) => void): FormNode {
  return checkNode(root, "root", log);
}
