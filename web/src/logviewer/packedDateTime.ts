// Packed date and time words of module logs: date bits 9-15 years since 2000,
// 5-8 month, 0-4 day; time bits 11-15 hour, 5-10 minute, 0-4 seconds / 2.

export function unpackDateTime(dateWord: number | undefined, timeWord: number | undefined): Date | undefined {
  if (dateWord === undefined || timeWord === undefined) return undefined;
  const year = dateWord >> 9;
  const month = (dateWord >> 5) & 0xf;
  const day = dateWord & 0x1f;
  const hour = timeWord >> 11;
  const minute = (timeWord >> 5) & 0x3f;
  const halfSeconds = timeWord & 0x1f;
  const valid =
    year <= 100 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && halfSeconds <= 29;
  return valid ? new Date(2000 + year, month - 1, day, hour, minute, halfSeconds * 2) : undefined;
}

const two = (n: number) => String(n).padStart(2, "0");

export const formatDate = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
export const formatTime = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
export const formatDateTime = (d: Date | undefined) => (d ? `${formatDate(d)} ${formatTime(d)}` : "?");
