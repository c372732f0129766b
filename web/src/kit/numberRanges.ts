// Number forms of NumberPicker: the two-digit display form, the ranges text
// the user types ("1-3, 5") and its reading against the picker's options.

export function formatPickerNumber(value: number | null | undefined): string {
  return value === null || value === undefined ? "" : String(value).padStart(2, "0");
}

// A run of digits, optionally followed by a dash of any kind (hyphen-minus,
// hyphen, en dash, em dash, minus sign) and a second run.
const rangeToken = /(\d+)(?:\s*[-\u2010\u2013\u2014\u2212]\s*(\d+))?/g;

export function parseRanges(text: string, options: readonly number[]): number[] {
  if (options.length === 0) return [];
  const low = Math.min(...options);
  const high = Math.max(...options);
  const added = new Set<number>();
  for (const match of text.matchAll(rangeToken)) {
    const first = Number(match[1]);
    if (first >= low && first <= high) added.add(first);
    if (match[2] === undefined) continue;
    const last = Math.min(Number(match[2]), high);
    for (let n = Math.max(first + 1, low); n <= last; n++) added.add(n);
  }
  return options.filter((option) => added.has(option));
}

export function formatRanges(values: readonly number[]): string {
  const sorted = [...new Set(values)].sort((a, b) => a - b);
  const parts: string[] = [];
  for (let start = 0; start < sorted.length; ) {
    let end = start;
    while (end + 1 < sorted.length && sorted[end + 1] === sorted[end] + 1) end++;
    const run = end - start + 1;
    if (run >= 3) parts.push(`${sorted[start]}-${sorted[end]}`);
    else parts.push(...sorted.slice(start, end + 1).map(String));
    start = end + 1;
  }
  return parts.join(", ");
}
