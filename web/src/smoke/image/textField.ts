/** A text field is 8 words: up to 15 characters, two a word with the first in the high byte, and a 0 byte. */
export const textFieldWords = 8;
const textFieldCharacters = 15;
const questionMark = 63;

/**
 * Whether a character stands in a text field as itself: it is a byte that the reader reads back as
 * that character. A 0 byte would end the text early, and the reader takes some bytes of the C1
 * controls for the Swedish letters of older code pages; the other C1 bytes read back as themselves,
 * so that a name read from a unit goes back as the unit's bytes.
 */
export const keptInTextField = (code: number): boolean =>
  code >= 1 && code <= 0xff && decodeImageCharacter(code) === String.fromCharCode(code);

export function encodeTextField(text: string): number[] {
  const codes = Array.from(text)
    .slice(0, textFieldCharacters)
    .map((character) => {
      const code = character.codePointAt(0)!;
      return keptInTextField(code) ? code : questionMark;
    });
  const bytes = [...codes, ...Array(2 * textFieldWords - codes.length).fill(0)];
  return Array.from({ length: textFieldWords }, (_, i) => (bytes[2 * i] << 8) | bytes[2 * i + 1]);
}

const characterOfByte: Readonly<Record<number, string>> = {
  0x86: "å", 0x8a: "å", 0xe5: "å",
  0x84: "ä", 0xe4: "ä",
  0x94: "ö", 0xf6: "ö",
  0x8b: "Å", 0x8f: "Å", 0x9a: "Å", 0xc5: "Å",
  0x85: "Ä", 0x8e: "Ä", 0x92: "Ä", 0xc4: "Ä",
  0x87: "Ö", 0x99: "Ö", 0xd6: "Ö",
};

/** The character of a text byte: the Swedish letters of older code pages, else Latin-1. */
export function decodeImageCharacter(byte: number): string {
  return characterOfByte[byte] ?? String.fromCharCode(byte);
}

/** What a text field keeps of a text: its first 15 characters, "?" for one it cannot hold. */
export const fittedText = (text: string): string => decodeTextWords(encodeTextField(text));

/** The text of words packed as above, up to the first 0 byte. */
export function decodeTextWords(words: readonly number[]): string {
  let text = "";
  for (const word of words) {
    for (const byte of [word >> 8, word & 0xff]) {
      if (byte === 0) return text;
      text += decodeImageCharacter(byte);
    }
  }
  return text;
}
