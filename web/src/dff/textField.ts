// Which texts a text field can write. The unit keeps a text in Windows-1252,
// two characters to a parameter and a closing zero byte, so a longer text
// would be cut and a character without a code there would be stored as "?":
// the field refuses both before anything is written.

import { textParameterSpan } from "./paramStrip";

export const textFieldMaxLength = textParameterSpan * 2 - 1;

// The characters of 0x80-0x9F; the five codes that have none decode to the
// control character of the same number and so encode back to it.
const upperControlRange = new Set("€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ");

// A zero would end the text early, so it counts as one the unit cannot hold.
export function storableCharacter(character: string): boolean {
  const code = character.codePointAt(0) ?? 0;
  return (code >= 0x01 && code <= 0x7f) || (code >= 0xa0 && code <= 0xff) || upperControlRange.has(character);
}

export type TextRefusal = { kind: "characters"; characters: string } | { kind: "too_long"; max: number };

// Why the unit could not hold a text as it is shown, or undefined when it can.
export function textRefusal(text: string): TextRefusal | undefined {
  const characters = [...text];
  const lacking = [...new Set(characters.filter((c) => !storableCharacter(c)))];
  if (lacking.length > 0) return { kind: "characters", characters: lacking.join(" ") };
  if (characters.length > textFieldMaxLength) return { kind: "too_long", max: textFieldMaxLength };
  return undefined;
}
