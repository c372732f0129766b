import { keptInTextField } from "../image/textField";

// Control characters other than tab, line feed and carriage return cannot stand in an XML
// document, so a name that holds one would make its SCP file unreadable.
const controlCharacters = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

export const withoutControlCharacters = (text: string): string => text.replace(controlCharacters, "");

/** The characters a name keeps in the central unit, whose text fields hold 15 and a 0 byte. */
export const maxNameLength = 15;

/** What a project name may hold: printable ASCII and the Swedish letters. */
export const projectNamePattern = /^[ -~ÅÄÖåäö]*$/;

/** A PIN is four decimal digits. */
export const pinPattern = /^\d{4}$/;

/** A time of the day as the function tests hold it: hours and minutes with two digits each. */
export const timeOfDayPattern = /^([01]\d|2[0-3]):[0-5]\d$/;

// Control characters, which the SCP writer leaves out (an XML document cannot hold most of them),
// and characters that the central unit's text fields do not keep as they are.
const unkeptCharacter = (name: string) =>
  Array.from(name).some((character) => {
    const code = character.codePointAt(0)!;
    return code < 0x20 || !keptInTextField(code);
  });

/** What the SCP files put between a damper's or alarm point's English and Swedish name. */
export const languageMark = "{$SVE}";

/**
 * Why the files or the central unit would not keep a damper's, alarm point's or channel's name as
 * it is, as the key of the text that says so; nothing when they would. Damper and alarm-point
 * names are read back only up to the language mark.
 */
export function nameProblem(name: string, readUpToLanguageMark: boolean): string | undefined {
  if (unkeptCharacter(name)) return "export_scp.error.name_characters";
  if (Array.from(name).length > maxNameLength) return "export_scp.error.name_too_long";
  if (readUpToLanguageMark && name.includes(languageMark)) return "export_scp.error.name_language_mark";
  return undefined;
}
