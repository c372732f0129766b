/** A text lookup by key with placeholder values, as the translation set-up provides it. */
export type Translate = (key: string, values?: Record<string, unknown>) => string;
