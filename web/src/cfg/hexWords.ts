/** The prefix followed by each value as four (or more) upper-case hex digits, without separators. */
export function formatHexWords(values: number | readonly number[], prefix = "$"): string {
  const list = typeof values === "number" ? [values] : values;
  return prefix + list.map((value) => value.toString(16).toUpperCase().padStart(4, "0")).join("");
}
