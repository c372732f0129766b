import { useEffect, useRef, useState } from "react";
import { useLoggerContext } from "./LoggerContext";

// Computes what a control needs from its properties once, when it is built,
// and logs the messages of that computation once, not at every redraw.
export function useBuilt<T>(build: (log: (message: string) => void) => T): T {
  const log = useLoggerContext();
  const [built] = useState(() => {
    const messages: string[] = [];
    return { value: build((message) => messages.push(message)), messages };
  });
  const logged = useRef(false);
  useEffect(() => {
    if (logged.current) return;
    logged.current = true;
    built.messages.forEach(log);
  }, [built, log]);
  return built.value;
}
