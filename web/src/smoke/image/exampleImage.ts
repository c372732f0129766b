import { parseCfgText } from "../../cfg/cfgText";

/**
 * A small smoke-control image as a unit holds it: module 00:01 with damper 1 in fire cell 1, its
 * test on a local timer; user logic and smoke task on, and the checksum of its words.
 */
export const exampleImageCfgText = `P0040
0001 0001

P0042
001E 0000

P0045
0000 0005

P0100
CFDA 0101 0082 0220 0000 8172 BB25 469C 536D 6F6B 6520 436F 6E74 726F 6C00 0000
DA01 0001 0001 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000
4461 6D70 6572 2031 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000
FE01 000C 0000 0000 0000 0000 0000 0000 4669 7265 2043 656C 6C20 3100 0000 0000
0000
`;

/** The example image as a parameter array. */
export function exampleImageParams(): number[] {
  const result = parseCfgText(exampleImageCfgText);
  if (!result.ok) throw new Error(result.message);
  return result.params;
}
