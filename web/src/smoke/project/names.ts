// Control characters other than tab, line feed and carriage return cannot stand in an XML
// document, so a name that holds one would make its SCP file unreadable.
const controlCharacters = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

export const withoutControlCharacters = (text: string): string => text.replace(controlCharacters, "");

/** What a project name may hold: printable ASCII and the Swedish letters. */
export const projectNamePattern = /^[ -~ÅÄÖåäö]*$/;

/** A PIN is four decimal digits. */
export const pinPattern = /^\d{4}$/;
