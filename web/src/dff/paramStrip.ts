// What the parameter strip below the form shows for the hovered control.

export type MemoryKind = "ram" | "eeprom";

export type DisplayedParam =
  | { kind: "param"; memory: MemoryKind; parameter: number; mask: string }
  | { kind: "text"; parameter: number };

// Texts span 16 parameters of EEPROM.
export const textParameterSpan = 16;

const hex4 = (n: number) => n.toString(16).toUpperCase().padStart(4, "0");

export interface StripTexts {
  memory: "RAM" | "EEPROM" | "MEM";
  address: string[];
}

// `labels` are the translated "param" and "mask" shown while nothing is hovered.
export function stripTexts(shown: DisplayedParam | undefined, labels: { param: string; mask: string }): StripTexts {
  if (!shown) return { memory: "MEM", address: [labels.param.toUpperCase(), labels.mask.toUpperCase()] };
  if (shown.kind === "text") {
    return { memory: "EEPROM", address: [`0x${hex4(shown.parameter)}-0x${hex4(shown.parameter + textParameterSpan)}`] };
  }
  return {
    memory: shown.memory === "ram" ? "RAM" : "EEPROM",
    address: [`0x${hex4(shown.parameter)}`, `0x${shown.mask.toUpperCase()}`],
  };
}
