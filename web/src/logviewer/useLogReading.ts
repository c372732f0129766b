// One reading of a unit's event log at a time: a new one on every change of
// the unit connection and on every restart, cancelling the one before.

import { useCallback, useEffect, useState } from "react";
import type { ProductId } from "../catalogue/products";
import type { ZelkUnitConnection } from "../api/zelkUnitConnection";
import { logProductOf } from "./interpret";
import { readRingBuffer, type LogSnapshot, type Word } from "./ringBuffer";

export type ReadingState = "running" | "stopped" | "unsupported";

export interface LogReading {
  state: ReadingState;
  product: ProductId | undefined;
  snapshot: LogSnapshot | undefined;
  error: string | undefined;
  restart: () => void;
}

export function useLogReading(unit: ZelkUnitConnection | undefined): LogReading {
  const [state, setState] = useState<ReadingState>("stopped");
  const [product, setProduct] = useState<ProductId | undefined>(undefined);
  const [snapshot, setSnapshot] = useState<LogSnapshot | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const [round, setRound] = useState(0);

  useEffect(() => {
    let cancelled = false;
    const isCancelled = () => cancelled;
    setSnapshot(undefined);
    setError(undefined);
    if (!unit) {
      setState("stopped");
      return;
    }
    setState("running");
    void (async () => {
      try {
        const type = await unit.getTypeEnquiry();
        if (cancelled) return;
        const logProduct = type.type === "ok" ? logProductOf(type.value) : undefined;
        if (!logProduct) {
          setState("unsupported");
          return;
        }
        setProduct(logProduct);
        const end = await readRingBuffer({
          read: async (start, count): Promise<Word[]> => {
            const result = await unit.getParameterRange("eeprom", start, count);
            return result.type === "ok" ? result.value : Array<Word>(count).fill(undefined);
          },
          publish: (next) => {
            if (!cancelled) setSnapshot(next);
          },
          cancelled: isCancelled,
          sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        });
        if (cancelled) return;
        if (end.type === "error") setError(end.message);
      } catch (failure) {
        if (cancelled) return;
        console.error("Reading the log failed:", String(failure));
        setError(String(failure instanceof Error ? failure.message : failure));
      }
      setState("stopped");
    })();
    return () => {
      cancelled = true;
    };
  }, [unit, round]);

  const restart = useCallback(() => setRound((n) => n + 1), []);
  return { state, product, snapshot, error, restart };
}
