// A unit for viewer tests: parameters, bits and texts held in maps, answers
// given on the next microtask, and every write recorded in order.

import type { ZelkUnitConnection } from "../../../src/api/zelkUnitConnection";
import type { DffUnit, UnitListener, UnitResult } from "../../../src/dff/unit";

type MemoryKind = "ram" | "eeprom";

export type Write =
  | { kind: "parameter"; memory: MemoryKind; parameter: number; value: number }
  | { kind: "bit"; memory: MemoryKind; parameter: number; bit: number; value: boolean }
  | { kind: "string"; start: number; text: string };

export class FakeUnit implements DffUnit {
  parameters = new Map<string, number | UnitResult<number>>();
  texts = new Map<number, string>();
  typeAnswer: UnitResult<string> = { type: "ok", value: "NW7 1.2.3" };
  writes: Write[] = [];
  // What the next writes answer; a function may throw to fail the request.
  answerWrite: (write: Write) => UnitResult<unknown> = (write) => ({
    type: "ok",
    value: write.kind === "string" ? write.text : write.value,
  });
  subscriptions = 0;
  private listeners = new Set<() => void>();

  set(memory: MemoryKind, parameter: number, value: number | UnitResult<number>) {
    this.parameters.set(`${memory}/${parameter}`, value);
  }

  // Answers every subscription again, as a poll round would.
  poll() {
    for (const listener of this.listeners) listener();
  }

  private read(memory: MemoryKind, parameter: number): UnitResult<number> {
    const held = this.parameters.get(`${memory}/${parameter}`) ?? 0;
    return typeof held === "number" ? { type: "ok", value: held } : held;
  }

  private subscribe<T>(answer: () => UnitResult<T>, listener: UnitListener<T>): () => void {
    const deliver = () => listener(answer());
    this.listeners.add(deliver);
    this.subscriptions++;
    queueMicrotask(() => this.listeners.has(deliver) && deliver());
    return () => {
      this.listeners.delete(deliver);
      this.subscriptions--;
    };
  }

  private async write<T>(write: Write, store: () => void): Promise<UnitResult<T>> {
    this.writes.push(write);
    await Promise.resolve();
    const answer = this.answerWrite(write) as UnitResult<T>;
    if (answer.type === "ok") store();
    return answer;
  }

  subscribeParameter(memory: MemoryKind, parameter: number, listener: UnitListener<number>) {
    return this.subscribe(() => this.read(memory, parameter), listener);
  }
  setParameter(memory: MemoryKind, parameter: number, value: number) {
    return this.write<number>({ kind: "parameter", memory, parameter, value }, () => this.set(memory, parameter, value));
  }
  subscribeBit(memory: MemoryKind, parameter: number, bit: number, listener: UnitListener<boolean>) {
    return this.subscribe((): UnitResult<boolean> => {
      const value = this.read(memory, parameter);
      return value.type === "ok" ? { type: "ok", value: Math.floor(value.value / 2 ** bit) % 2 === 1 } : value;
    }, listener);
  }
  setParameterBit(memory: MemoryKind, parameter: number, bit: number, value: boolean) {
    return this.write<boolean>({ kind: "bit", memory, parameter, bit, value }, () => {
      const old = this.read(memory, parameter);
      const current = old.type === "ok" ? old.value : 0;
      const has = Math.floor(current / 2 ** bit) % 2 === 1;
      this.set(memory, parameter, current + (value === has ? 0 : value ? 2 ** bit : -(2 ** bit)));
    });
  }
  subscribeString(start: number, listener: UnitListener<string>) {
    return this.subscribe((): UnitResult<string> => ({ type: "ok", value: this.texts.get(start) ?? "" }), listener);
  }
  setParameterString(start: number, text: string) {
    return this.write<string>({ kind: "string", start, text }, () => this.texts.set(start, text));
  }
  subscribeTypeEnquiry(listener: UnitListener<string>) {
    return this.subscribe(() => this.typeAnswer, listener);
  }

  // The window's connection context holds the real client's type.
  asConnection(): ZelkUnitConnection {
    return this as unknown as ZelkUnitConnection;
  }
}
