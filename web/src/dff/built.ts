import { useEffect, useState } from "react";
import { useLoggerContext } from "./LoggerContext";

interface Built {
  value: unknown;
  messages: string[];
  logged: boolean;
}

// Kept per node, not per control instance: a notebook page that is shown again
// builds its controls anew, and they must not log again. Each viewer checks
// its tree into nodes of its own, so a node belongs to one viewer.
const builtNodes = new WeakMap<object, Built>();

// Computes what a control needs from its node's properties once, when it is
// first built, and logs the messages of that computation once, not at every
// redraw or rebuild.
export function useBuilt<T>(node: object, build: (log: (message: string) => void) => T): T {
  const log = useLoggerContext();
  const [built] = useState(() => {
    let known = builtNodes.get(node);
    if (!known) {
      const messages: string[] = [];
      known = { value: build((message) => messages.push(message)), messages, logged: false };
      builtNodes.set(node, known);
    }
    return known;
  });
  useEffect(() => {
    if (built.logged) return;
    built.logged = true;
    built.messages.forEach(log);
  }, [built, log]);
  return built.value as T;
}
