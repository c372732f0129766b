// For tests: the central unit's parameters once a CFG text has been written into it.

const watchdogParam = 66;
const watchdogTrigger = 0x8000;

/** Its blocks in text order, later words over earlier ones; "#" starts a comment to the line's end. */
export function unitAfterCfg(cfgText: string): number[] {
  const params: number[] = [];
  let cursor = 0;
  for (const token of cfgText.replace(/#.*$/gm, "").split(/\s+/).filter(Boolean)) {
    if (/^P[0-9A-F]{4}$/i.test(token)) cursor = parseInt(token.slice(1), 16);
    else if (/^[0-9A-F]{4}$/i.test(token)) params[cursor++] = parseInt(token, 16);
    else throw new Error(`Not a CFG word: ${token}`);
  }
  // The unit acts on the watchdog trigger bit the smoke CFG text sets last, and clears it.
  if (params[watchdogParam] !== undefined) params[watchdogParam] &= ~watchdogTrigger;
  return params;
}
