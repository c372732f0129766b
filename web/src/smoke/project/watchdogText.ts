/** What the watchdog field shows for a timeout: nothing for none. */
export const watchdogTextOf = (seconds: number): string => (seconds === 0 ? "" : String(seconds));

/** The field's own format: empty or 7 to 63 written plainly. */
export const watchdogPattern = /^(|[7-9]|[1-5]\d|6[0-3])$/;

/** The seconds a typed text stands for, when a project can hold them (0 to 63, written plainly); else nothing. */
export function watchdogSeconds(text: string): number | undefined {
  if (text === "") return 0;
  const seconds = Number(text);
  return /^\d+$/.test(text) && String(seconds) === text && seconds <= 63 ? seconds : undefined;
}
