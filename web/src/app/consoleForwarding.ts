// Every console message also goes to the program's log, with the caller's
// file, line and column as the record's source.

// The record's level, its text (the arguments) and the caller's location
// ("" when the stack gives none). The program puts the location into the
// record's target, so the text does not repeat it.
export type SendRecord = (level: number, message: string, location: string) => void;

const levels = { log: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;

// The caller's file, line and column from a stack trace made in the replaced
// method: the third line after a leading "Error" line, else the second.
export function callerLocation(stack: string | undefined): string {
  if (!stack) return "";
  const lines = stack.split("\n");
  const line = (lines[0]?.startsWith("Error") ? lines[2] : lines[1])?.trim();
  if (!line) return "";
  let location: string | undefined;
  if (line.includes("@")) location = line.slice(line.indexOf("@") + 1);
  else if (line.includes("(")) location = line.slice(line.lastIndexOf("(") + 1);
  else if (line.startsWith("at ")) location = line.slice(3);
  if (!location) return "";
  if (location.endsWith(")")) location = location.slice(0, -1);
  return location;
}

function isPlainObject(value: unknown): boolean {
  if (value === null || typeof value !== "object") return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

export function formatArguments(args: unknown[]): string {
  return args.map((arg) => (isPlainObject(arg) ? JSON.stringify(arg) : String(arg))).join(" ");
}

export function installConsoleForwarding(send: SendRecord, target: Console = console): void {
  for (const [method, level] of Object.entries(levels) as [keyof typeof levels, number][]) {
    const original = target[method].bind(target);
    target[method] = (...args: unknown[]) => {
      original(...args);
      send(level, formatArguments(args), callerLocation(new Error().stack));
    };
  }
  const originalAssert = target.assert.bind(target);
  target.assert = (condition?: boolean, ...args: unknown[]) => {
    originalAssert(condition, ...args);
    if (!condition) send(levels.error, "Assertion failed: " + formatArguments(args), callerLocation(new Error().stack));
  };
}
