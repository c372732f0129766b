import { describe, expect, it } from "vitest";
import type { LogicNode } from "../../smoke/image/configImage";
import { logicCode } from "./logicCode";

const node = (type: string, fields: Partial<LogicNode> = {}, children: LogicNode[] = []): LogicNode => ({
  position: 0,
  type,
  size: 0,
  rawParameters: [],
  children,
  ...fields,
});
const input = (cacheIndex: number, cacheMask: number) => node("zelkInputBit", { cacheIndex, cacheMask });

describe("logicCode", () => {
  it("writes a small tree with reads, short-circuits, outputs and writes", () => {
    const tree = node("root", {}, [
      node("readCache", {}, [
        node("zelkParReadCache", { cacheIndex: 0, zelkAddr: { group: 0, station: 5 }, parameter: 12, callDAP: false }),
        node("zelkParReadCache", { cacheIndex: 1, zelkAddr: { group: 0, station: 6 }, parameter: 3, callDAP: true }),
      ]),
      node("zelkOutputBitOr", { cacheIndex: 2, cacheMask: 1, completeBooleanEvaluation: false }, [
        input(0, 4),
        node("and", { completeBooleanEvaluation: false }, [input(1, 0x10), input(1, 0x20)]),
      ]),
      node("zelkOutputWordAnd", { cacheIndex: 3, cacheMask: 0xff00 }, [input(0, 0xabcd), input(1, 1)]),
      node("zelkOutputWord", { cacheIndex: 4, cacheMask: 0xffff }, [input(3, 0xff00), input(0, 1)]),
      node("writeCache", {}, [
        node("zelkParWriteCache", { cacheIndex: 2, zelkAddr: { group: 61, station: 2 }, parameter: 40, callDAP: false }),
        node("zelkParWriteCache", { cacheIndex: 4, zelkAddr: { group: 0, station: 7 }, parameter: 9, callDAP: true }),
      ]),
    ]);
    expect(logicCode(tree).split("\n")).toEqual([
      "stack = []",
      "R = 0",
      "cache = []",
      "    cache[0] = readParam(12, 00:05)",
      "    cache[1] = readDAP(00:06)",
      "  R = 0",
      "  stack.push(R)",
      "    R = cache[0 mask 0x0004]",
      "  R = R | stack.pop()",
      "  if(R) goto label0",
      "  stack.push(R)",
      "    R = 0xFFFF",
      "    stack.push(R)",
      "      R = cache[1 mask 0x0010]",
      "    R = R & stack.pop()",
      "    if(!R) goto label1",
      "    stack.push(R)",
      "      R = cache[1 mask 0x0020]",
      "    R = R & stack.pop()",
      "    label1:",
      "  R = R | stack.pop()",
      "  label0:",
      "  cache[2 mask 0x0001] = R",
      "  R = 0xFFFF",
      "  stack.push(R)",
      "    R = cache[0 mask 0xabcd]",
      "  R = R & stack.pop()",
      "  stack.push(R)",
      "    R = cache[1 mask 0x0001]",
      "  R = R & stack.pop()",
      "  cache[3 mask 0xff00] = R",
      "  R = 0",
      "    R = cache[3 mask 0xff00]",
      "  cache[4 mask 0xffff] = R",
      "    writeParam(40, 61:02, cache[2])",
      "    writeDAP(00:07, cache[4])",
    ]);
  });

  it("leaves out the jumps when every child is evaluated", () => {
    const tree = node("root", {}, [node("or", { completeBooleanEvaluation: true }, [input(0, 1), input(0, 2)])]);
    expect(logicCode(tree)).not.toContain("goto");
    expect(logicCode(tree)).not.toContain("label");
  });

  it("is empty without a tree", () => {
    expect(logicCode(undefined)).toBe("");
  });
});
