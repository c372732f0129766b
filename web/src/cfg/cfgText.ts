import { formatHexWords } from "./hexWords";

/** Parameter numbers run from 0 to this value. */
export const maxParameter = 0x3fff;

/** Words indexed by parameter number; absent entries are not written. */
export type SparseParameters = readonly (number | undefined)[];

export type CfgParseResult = { ok: true; params: number[] } | { ok: false; message: string };

export type CfgTextVariant = "smokeConfig";

const isHexDigit = (c: string) => /^[0-9a-fA-F]$/.test(c);
const isBlank = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\r";

/** Reads P-blocks of 4-digit words into a dense parameter array (unwritten entries 0). */
export function parseCfgText(text: string): CfgParseResult {
  const params: (number | undefined)[] = [];
  let cursor = 0;
  let i = 0;
  const fail = (message: string): CfgParseResult => ({ ok: false, message });
  while (i < text.length) {
    const c = text[i];
    if (isBlank(c)) {
      i += 1;
      continue;
    }
    if (c === "P" || c === "p") {
      const digits = text.slice(i + 1, i + 5);
      if (digits.length !== 4 || ![...digits].every(isHexDigit)) {
        return fail(`Invalid position format: expected Phhhh, got '${digits}'.`);
      }
      // The cursor left behind by the previous block is checked before the jump.
      if (cursor > maxParameter) return fail(`paramCursor overflow (${formatHexWords(cursor)})`);
      cursor = parseInt(digits, 16);
      i += 5;
      continue;
    }
    if (isHexDigit(c)) {
      const digits = text.slice(i, i + 4);
      if (digits.length !== 4 || ![...digits].every(isHexDigit)) {
        return fail(`Invalid parameter format: expected hhhh, got '${digits}'.`);
      }
      if (cursor > maxParameter) return fail(`paramCursor overflow (${formatHexWords(cursor)})`);
      if (params[cursor] !== undefined) {
        return fail(`Overwriting value at ${formatHexWords(cursor)} with ${digits}`);
      }
      params[cursor] = parseInt(digits, 16);
      cursor += 1;
      i += 4;
      continue;
    }
    return fail(`Unexpected char '${c}'.`);
  }
  return { ok: true, params: Array.from(params, (value) => value ?? 0) };
}

/**
 * The parameter writes of a CFG text of P-blocks in text order, each word at its block's position
 * and "#" starting a comment to the line's end: as the gateway performs a raw text.
 */
export function rawCfgWrites(text: string): [param: number, value: number][] {
  const writes: [number, number][] = [];
  let cursor = 0;
  for (const token of text.replace(/#[^\n]*/g, "").split(/\s+/).filter(Boolean)) {
    if (/^P[0-9A-F]{4}$/i.test(token)) cursor = parseInt(token.slice(1), 16);
    else if (/^[0-9A-F]{4}$/i.test(token)) writes.push([cursor++, parseInt(token, 16)]);
    else throw new Error(`Not a word of a raw CFG text: ${token}`);
  }
  return writes;
}

const hex4 = (value: number) => formatHexWords(value, "");
const wordsPerLine = 16;

function writePlain(params: SparseParameters): string {
  let out = "";
  let previous: number | undefined;
  let wordsOnLine = 0;
  params.forEach((word, param) => {
    if (word === undefined) return;
    if (previous === undefined || param !== previous + 1) {
      if (previous !== undefined) out += "\n\n";
      out += `P${hex4(param)}\n`;
      wordsOnLine = 0;
    } else if (param % 256 === 0) {
      out += "\n\n";
      wordsOnLine = 0;
    }
    if (wordsOnLine === wordsPerLine) {
      out += "\n";
      wordsOnLine = 0;
    }
    out += (wordsOnLine === 0 ? "" : " ") + hex4(word);
    wordsOnLine += 1;
    previous = param;
  });
  return out + "\n";
}

const checksumParams = [262, 263];
const settingsParam = 66;
const indent = "        ";

// The footer's last write asks the central unit to apply its watchdog
// setting; the unit clears the bit once it has, so that write may read back
// without it.
const triggerComment = "# Trigger Vorqan watchdog setting";
const triggerBit = 0x8000;
const triggerWriteAtEnd = new RegExp(
  `${triggerComment}[ \\t]*\\r?\\n\\s*P${hex4(settingsParam)}\\s+([0-9A-Fa-f]{4})\\s*$`,
);

/**
 * Whether the text's last write is the smoke configuration's watchdog trigger: a raw text that
 * ends as this writer's smoke form ends.
 */
export function endsWithTriggerWrite(cfgText: string): boolean {
  if (!/^[\s\uFEFF]*#@raw/.test(cfgText)) return false;
  const word = triggerWriteAtEnd.exec(cfgText)?.[1];
  return word !== undefined && (parseInt(word, 16) & triggerBit) !== 0;
}

const smokeHeader = [
  "",
  `${indent}#@raw`,
  `${indent}# Disable reboot and reordering of writes`,
  "",
  `${indent}# Disable user logic and smoke task`,
  `${indent}P0040`,
  `${indent}0000 0000`,
  "",
  `${indent}# Set checksum to 0000 0000 during upload`,
  `${indent}P0106`,
  `${indent}0000 0000`,
].join("\n");

/**
 * Writes a central unit's configuration so that the gateway writes it in text order with logic
 * and the smoke task switched off and the checksum zero until the real one follows the body.
 */
function writeSmokeConfig(params: SparseParameters): string {
  const body: (number | undefined)[] = [...params];
  const held: (number | undefined)[] = [];
  for (const param of checksumParams) {
    held[param] = body[param];
    body[param] = undefined;
  }
  const footer = [
    "",
    `${indent}# Re-enable user logic and smoke task`,
    `${indent}P0040`,
    `${indent}0001 0001`,
    "",
    `${indent}${triggerComment}`,
    `${indent}P${hex4(settingsParam)}`,
    `${indent}${hex4((params[settingsParam] ?? 0) | triggerBit)}`,
    indent,
  ].join("\n");
  return `${smokeHeader}\n${indent}${writePlain(body)}${writePlain(held)}${footer}`;
}

export function writeCfgText(params: SparseParameters, variant?: CfgTextVariant): string {
  if (variant === undefined) return writePlain(params);
  if (variant === "smokeConfig") return writeSmokeConfig(params);
  throw new Error(`Unhandled case: ${String(variant)}`);
}
