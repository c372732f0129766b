// A logic tree of the central unit's image written out as pseudo-code, so that a
// developer can follow what the central unit evaluates.

import { zelkAddrToString } from "../../api/zelkAddr";
import type { LogicNode } from "../../smoke/image/configImage";

const orKinds = new Set(["or", "zelkOutputBitOr", "zelkOutputWordOr"]);
const andKinds = new Set(["and", "zelkOutputBitAnd", "zelkOutputWordAnd"]);
const inputKinds = new Set(["zelkInputBit", "zelkInputWord"]);
const singleChildOutputKinds = new Set(["zelkOutputBit", "zelkOutputWord"]);
const outputKinds = new Set(["zelkOutputBitOr", "zelkOutputBitAnd", "zelkOutputWordOr", "zelkOutputWordAnd", ...singleChildOutputKinds]);
// Kinds that stop at the first child that decides the result.
const shortCircuitKinds = new Set(["or", "and", "zelkOutputBitOr", "zelkOutputBitAnd"]);

const hex = (value: number | undefined) => (value ?? 0).toString(16).padStart(4, "0");
const cacheCell = (node: LogicNode) => `cache[${node.cacheIndex ?? 0} mask 0x${hex(node.cacheMask)}]`;

/** The listing of one tree, one statement a line, indented two blanks a level. */
export function logicCode(tree: LogicNode | undefined): string {
  if (tree === undefined) return "";
  const lines = ["stack = []", "R = 0"];
  let labels = 0;

  const visit = (node: LogicNode, depth: number) => {
    const write = (text: string) => lines.push("  ".repeat(depth) + text);
    const type = String(node.type);
    const address = zelkAddrToString(node.zelkAddr);

    if (type === "root") write("cache = []");
    else if (orKinds.has(type)) write("R = 0");
    else if (andKinds.has(type)) write("R = 0xFFFF");
    else if (inputKinds.has(type)) write(`R = ${cacheCell(node)}`);
    else if (type === "zelkParReadCache")
      write(`cache[${node.cacheIndex}] = ${node.callDAP ? "readDAP(" : `readParam(${node.parameter}, `}${address})`);
    else if (type === "zelkParWriteCache")
      write(`${node.callDAP ? "writeDAP(" : `writeParam(${node.parameter}, `}${address}, cache[${node.cacheIndex}])`);

    if (orKinds.has(type) || andKinds.has(type)) {
      const or = orKinds.has(type);
      const shortCircuit = shortCircuitKinds.has(type) && !node.completeBooleanEvaluation;
      let label: number | undefined;
      node.children.forEach((child, i) => {
        write("stack.push(R)");
        visit(child, depth + 1);
        write(or ? "R = R | stack.pop()" : "R = R & stack.pop()");
        if (shortCircuit && i < node.children.length - 1) {
          label ??= labels++;
          write(or ? `if(R) goto label${label}` : `if(!R) goto label${label}`);
        }
      });
      if (label !== undefined) write(`label${label}:`);
    } else if (inputKinds.has(type)) {
      for (const child of node.children) {
        write("stack.push(R)");
        visit(child, depth + 1);
        write("R = stack.pop()");
      }
    } else if (singleChildOutputKinds.has(type)) {
      if (node.children.length > 0) {
        write("R = 0");
        visit(node.children[0], depth + 1);
      }
    } else {
      for (const child of node.children) visit(child, depth + 1);
    }

    if (outputKinds.has(type)) write(`${cacheCell(node)} = R`);
  };

  visit(tree, 0);
  return lines.join("\n");
}
