// For tests: the central unit's parameters once a CFG text has been written into it.

const watchdogParam = 66;
const watchdogTrigger = 0x8000;

/**
 * Its blocks in text order, later words over earlier ones; "#" starts a comment to the line's end.
 * Written over the parameters a unit held before, and cut after a number of words as a write that
 * stopped short leaves it.
 */
export function unitAfterCfg(cfgText: string, { over = [], cutAfter = Infinity }: { over?: readonly number[]; cutAfter?: number } = {}): number[] {
  const params = [...over];
  let cursor = 0;
  let written = 0;
  let whole = true;
  for (const token of cfgText.replace(/#.*$/gm, "").split(/\s+/).filter(Boolean)) {
    if (/^P[0-9A-F]{4}$/i.test(token)) cursor = parseInt(token.slice(1), 16);
    else if (/^[0-9A-F]{4}$/i.test(token)) {
      if (written === cutAfter) {
        whole = false;
        break;
      }
      params[cursor++] = parseInt(token, 16);
      written += 1;
    } else throw new Error(`Not a CFG word: ${token}`);
  }
  // The unit acts on the watchdog trigger bit the smoke CFG text sets last, and clears it.
  if (whole && params[watchdogParam] !== undefined) params[watchdogParam] &= ~watchdogTrigger;
  return params;
}
