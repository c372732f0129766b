import type { Translate } from "../../catalogue/translate";

const english: Record<string, string> = {
  "component.damper.one": "Damper",
  "component.alarm.one": "Alarm",
};

/** A lookup with the few English words the project helpers need; other keys come back with their values. */
export const testTranslate: Translate = (key, values) =>
  english[key] ?? (values === undefined ? key : `${key} ${JSON.stringify(values)}`);
