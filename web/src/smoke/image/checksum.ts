import { crc32 } from "./crc32";
import { imageStart, settingsParams } from "./configImage";

const checksumParams = [262, 263];

/**
 * The checksum of an image: settings 66, 67, 69, 70 (not 68), the header to 261, zeros for the
 * checksum words, then 264 to the last word; each word high byte first.
 */
export function configChecksum(
  words: readonly (number | undefined)[],
  onUnset: (position: number) => number = (position) => {
    throw new Error(`Can't checksum undefined param at ${position.toString(16)}.`);
  },
): number {
  const { watchdog, do4, language, exerciseInterval } = settingsParams;
  const covered: number[] = [watchdog, do4, language, exerciseInterval];
  for (let param = imageStart; param < words.length; param += 1) covered.push(param);
  const bytes: number[] = [];
  covered.forEach((param, position) => {
    const word = checksumParams.includes(param) ? 0 : (words[param] ?? onUnset(position));
    bytes.push(word >> 8, word & 0xff);
  });
  return crc32(bytes);
}
