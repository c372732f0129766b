// Bound values: a control's view of one polled value of its unit, with the
// write that shows the new value at once and then takes the answer.

import { useCallback, useEffect, useRef, useState } from "react";
import { useLoggerContext } from "./LoggerContext";
import { useDffUnit, type DffUnit, type UnitListener, type UnitResult } from "./unit";
import type { MemoryKind } from "./paramStrip";

export type Bound<T> = { status: "unread" } | { status: "ok"; value: T } | { status: "error"; error: string };

const unread = { status: "unread" } as const;

function fromResult<T>(result: UnitResult<T>): Bound<T> {
  return result.type === "ok" ? { status: "ok", value: result.value } : { status: "error", error: result.error };
}

export interface BoundValue<T> {
  state: Bound<T>;
  write: (value: T) => void;
}

function useBoundValue<T>(
  subscribe: ((unit: DffUnit, listener: UnitListener<T>) => () => void) | undefined,
  send: (unit: DffUnit, value: T) => Promise<UnitResult<T>>,
  binding: string,
): BoundValue<T> {
  const unit = useDffUnit();
  const log = useLoggerContext();
  const [state, setState] = useState<Bound<T>>(unread);
  // Answers for an earlier unit or binding are dropped.
  const generation = useRef(0);
  const subscribeRef = useRef(subscribe);
  subscribeRef.current = subscribe;
  const sendRef = useRef(send);
  sendRef.current = send;

  useEffect(() => {
    const current = ++generation.current;
    setState(unread);
    if (!unit || !subscribeRef.current) return;
    const cancel = subscribeRef.current(unit, (result) => {
      if (generation.current === current) setState(fromResult(result));
    });
    return () => {
      generation.current++;
      cancel();
    };
  }, [unit, binding]);

  const write = useCallback(
    (value: T) => {
      if (!unit) return;
      const current = generation.current;
      setState({ status: "ok", value });
      sendRef.current(unit, value).then(
        (result) => {
          if (generation.current === current) setState(fromResult(result));
        },
        (error: unknown) => {
          log(String(error));
          if (generation.current === current) setState(unread);
        },
      );
    },
    [unit, log],
  );
  return { state, write };
}

// `enabled` false leaves the value unread and polls nothing.
export function useParameter(memory: MemoryKind, parameter: number, enabled = true): BoundValue<number> {
  return useBoundValue<number>(
    enabled ? (unit, listener) => unit.subscribeParameter(memory, parameter, listener) : undefined,
    (unit, value) => unit.setParameter(memory, parameter, value),
    `${memory}/${parameter}/${enabled}`,
  );
}

export function useParameterBit(memory: MemoryKind, parameter: number, bit: number): BoundValue<boolean> {
  return useBoundValue<boolean>(
    (unit, listener) => unit.subscribeBit(memory, parameter, bit, listener),
    (unit, value) => unit.setParameterBit(memory, parameter, bit, value),
    `${memory}/${parameter}/${bit}`,
  );
}

export function useParameterString(start: number, enabled = true): BoundValue<string> {
  return useBoundValue<string>(
    enabled ? (unit, listener) => unit.subscribeString(start, listener) : undefined,
    (unit, text) => unit.setParameterString(start, text),
    `${start}/${enabled}`,
  );
}

export function useTypeEnquiry(): Bound<string> {
  return useBoundValue<string>(
    (unit, listener) => unit.subscribeTypeEnquiry(listener),
    () => Promise.reject(new Error("The type enquiry cannot be written")),
    "type-enquiry",
  ).state;
}
