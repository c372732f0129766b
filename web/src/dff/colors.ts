// Form colours: a name from the table, or an integer holding red in the low
// byte, green in the middle and blue in the high byte.

export const colorNames = {
  clWindow: "white",
  clBlack: "black",
  clBtnFace: "#f0f0f0",
  clOlive: "olive",
  clRed: "red",
  clWhite: "white",
  clSilver: "silver",
  clGreen: "green",
  clYellow: "yellow",
  clInfoBk: "#ffffe1",
  clBtnText: "black",
  clAqua: "aqua",
  cl3DLight: "#e3e3e3",
  clLime: "lime",
  clGray: "gray",
  clWindowText: "black",
  clMaroon: "maroon",
  cl3DDkShadow: "#696969",
} as const;

export type ColorName = keyof typeof colorNames;
export const maxColorNumber = 0xffffff;

const hexByte = (byte: number) => byte.toString(16).padStart(2, "0");

export function isColorValue(value: unknown): boolean {
  if (typeof value === "string") return Object.hasOwn(colorNames, value);
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= maxColorNumber;
}

// The CSS colour of a form colour; anything else is reported and drawn black.
export function cssColor(value: unknown, log: (message: string) => void): string {
  if (typeof value === "string" && Object.hasOwn(colorNames, value)) return colorNames[value as ColorName];
  if (isColorValue(value)) {
    const bgr = value as number;
    const red = bgr % 256;
    const green = Math.floor(bgr / 256) % 256;
    const blue = Math.floor(bgr / 65536);
    return `#${hexByte(red)}${hexByte(green)}${hexByte(blue)}`;
  }
  log(`${typeof value === "string" ? value : JSON.stringify(value)} is an unsupported color`);
  return "black";
}
