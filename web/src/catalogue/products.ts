import type { Translate } from "./translate";

export const productIds = [
  "NW7",
  "NQ8",
  "GV8",
  "W63",
  "W38",
  "P49",
  "GZ6-1",
  "GZ6-2",
  "GZ6-3",
  "GZ5-0_004",
  "GZ5-0_108",
  "GZ5-0_109",
  "GZ5-1_004",
  "GZ5-1_015",
  "GZ5-1_021",
  "GZ5-1_022",
  "GZ5-1_108",
  "GZ5-1_109",
] as const;

export type ProductId = (typeof productIds)[number];

export interface IoCounts {
  selectable: number;
  inputs: number;
  outputs: number;
  relays: number;
}

export interface ProductRecord {
  displayName: string;
  /** The article text that SCP files carry. */
  productName: string;
  hint: string;
  /** English, then "{$SVE}", then Swedish. */
  help: string;
  dampers?: number;
  io?: IoCounts;
  released: boolean;
}

const io = (counts: Partial<IoCounts>): IoCounts => ({ selectable: 0, inputs: 0, outputs: 0, relays: 0, ...counts });

const twoDamperHelp =
  "Module for two dampers, detector connection and alarm output{$SVE}Spjällmodul för två spjäll och anslutning av detektor samt separat larmutgång";

export const productCatalogue: Readonly<Record<ProductId, ProductRecord>> = {
  NW7: { displayName: "ZK:BRYTVEL", productName: "", hint: "", help: "", released: true },
  NQ8: { displayName: "ZK:VORQAN", productName: "", hint: "", help: "", released: true },
  GV8: {
    displayName: "ZK:JUNDRA",
    productName: "8GV8",
    hint: "ZK:JUNDRA (4x DI/DO)",
    help: "ZELK 4 DI/DO",
    io: io({ selectable: 4 }),
    released: true,
  },
  W63: {
    displayName: "ZK:ORMYX",
    productName: "8W63",
    hint: "ZELK 7 DO, 14 DI",
    help: "ZK:ORMYX (14x DI, 7x DO)",
    io: io({ inputs: 14, outputs: 7 }),
    released: true,
  },
  W38: {
    displayName: "ZK:PLOMVIK LX",
    productName: "8W38",
    hint: "ZK:PLOMVIK (64x DI/DO)",
    help: "ZELK 64 DI/DO",
    io: io({ selectable: 64 }),
    released: true,
  },
  P49: {
    displayName: "ZK:HAVRIK",
    productName: "ZELK-P49",
    hint: "ZK:HAVRIK (4x DI/DO, 4x Relays)",
    help: "ZELK 4 DI/DO, 4 Relays",
    io: io({ selectable: 4, relays: 4 }),
    released: true,
  },
  "GZ6-1": {
    displayName: "ZK:GASQUEN",
    productName: "8GZ6-1",
    hint: "ZK:GASQUEN (1 Damper)",
    help: "Module for one damper, detector connection and alarm output{$SVE}Spjällmodul för ett spjäll och anslutning av detektor samt separat larmutgång",
    dampers: 1,
    released: false,
  },
  "GZ6-2": {
    displayName: "ZK:GASQUEN+",
    productName: "8GZ6-2",
    hint: "ZK:GASQUEN+ (2 Dampers)",
    help: twoDamperHelp,
    dampers: 2,
    released: false,
  },
  "GZ6-3": {
    displayName: "ZK:GASQUEN Max",
    productName: "8GZ6-3",
    hint: "ZK:GASQUEN Max (1 Damper, Display)",
    help: "Module for single damper with display and advanced capabilites{$SVE}Spjällmodul för ett spjäll med skärm och avancerade funktioner",
    dampers: 1,
    released: false,
  },
  "GZ5-0_004": {
    displayName: "ZK:TAVRO",
    productName: "8GZ5:004",
    hint: "ZK:TAVRO (2 Dampers)",
    help: twoDamperHelp,
    dampers: 2,
    released: true,
  },
  "GZ5-0_108": {
    displayName: "ZK:TAVRO - 108",
    productName: "8GZ5:108",
    hint: "ZK:TAVRO - 108 (2 Dampers, 2 Analog in)",
    help: "Module for two dampers, two analog in and alarm output{$SVE}Spjällmodul för två spjäll och två analoga in samt separat larmutgång",
    dampers: 2,
    released: true,
  },
  "GZ5-0_109": {
    displayName: "ZK:TAVRO - 109",
    productName: "8GZ5:109",
    hint: "ZK:TAVRO - 109 (2 Dampers, 1 Analog in)",
    help: "Module for two dampers, detector connection, analog in and alarm output{$SVE}Spjällmodul för två spjäll och anslutning av detektor, en analog in samt separat larmutgång",
    dampers: 2,
    released: true,
  },
  "GZ5-1_004": {
    displayName: "ZK:PELQA",
    productName: "8GZ5-1:004",
    hint: "ZK:PELQA (1 Damper)",
    help: "Module for one damper and detector connection{$SVE}Spjällmodul för ett spjäll och anslutning av detektor",
    dampers: 1,
    released: true,
  },
  "GZ5-1_015": {
    displayName: "ZK:PELQA - 015",
    productName: "8GZ5-1:015",
    hint: "ZK:PELQA (1 Damper, Ext button)",
    help: "Module for one damper and external button with timer function{$SVE}Spjällmodul för ett spjäll och anslutning av knapp med timerfunktion",
    dampers: 1,
    released: true,
  },
  "GZ5-1_021": {
    displayName: "ZK:PELQA - 021",
    productName: "8GZ5-1:021",
    hint: "ZK:PELQA (1 Damper, 1 Analog in, regulation)",
    help: "Module for one damper, detector connection, and analog in. Can regulate on pressure.{$SVE}Spjällmodul för ett spjäll, anslutning av detektor och en analog in. Kan reglera på tryck.",
    dampers: 1,
    released: true,
  },
  "GZ5-1_022": {
    displayName: "ZK:PELQA - 022",
    productName: "8GZ5-1:022",
    hint: "ZK:PELQA (1 Damper, 1 Analog in)",
    help: "Module for one damper, detector connection, and analog in.{$SVE}Spjällmodul för ett spjäll, anslutning av detektor och en analog in.",
    dampers: 1,
    released: true,
  },
  "GZ5-1_108": {
    displayName: "ZK:PELQA - 108",
    productName: "8GZ5-1:108",
    hint: "ZK:PELQA - 108 (1 Damper, 2 Analog in)",
    help: "Module for one damper, two analog in and alarm output{$SVE}Spjällmodul för ett spjäll och två analoga in samt separat larmutgång",
    dampers: 1,
    released: true,
  },
  "GZ5-1_109": {
    displayName: "ZK:PELQA - 109",
    productName: "8GZ5-1:109",
    hint: "ZK:PELQA - 109 (1 Damper, 1 Analog in)",
    help: "Module for one damper, detector connection, analog in and alarm output{$SVE}Spjällmodul för ett spjäll och anslutning av detektor, en analog in samt separat larmutgång",
    dampers: 1,
    released: true,
  },
};

const groupZeroOnly: ReadonlySet<ProductId> = new Set(["W63", "W38"]);

/** Whether the product may also sit in groups 61, 62 and 63. */
export const groupAddressable: Readonly<Record<ProductId, boolean>> = Object.fromEntries(
  productIds.map((id) => [id, !groupZeroOnly.has(id)]),
) as Record<ProductId, boolean>;

export const damperProducts: ReadonlySet<string> = new Set(
  productIds.filter((id) => id.startsWith("GZ5") || id.startsWith("GZ6")),
);
export const ioProducts: ReadonlySet<string> = new Set(["GV8", "W63", "W38", "P49"]);

export const isProductId = (text: string): text is ProductId => (productIds as readonly string[]).includes(text);
export const isDamperProduct = (text: string): text is ProductId => damperProducts.has(text);
export const isIoProduct = (text: string): text is ProductId => ioProducts.has(text);

/** The first product in catalogue order whose id begins with the prefix. */
export function firstProductWithPrefix(prefix: string): ProductId | undefined {
  return productIds.find((id) => id.startsWith(prefix));
}

const optionDigits = (option: number) => String(option).padStart(3, "0");

/** The code, "-" and the variant, ":" and the option ("GZ5", 1, 15 gives "GZ5-1:015"). */
export function deviceProductText(code: string, variant?: number, option?: number): string {
  let text = code;
  if (variant !== undefined && variant !== 0) text += `-${variant}`;
  if (option !== undefined && option !== 0 && option !== 4) text += `:${optionDigits(option)}`;
  return text;
}

const fixedNames: Readonly<Record<string, string>> = {
  GZ3: "GZ3",
  GZ4: "GZ4",
  P47: "P47",
  NW6: "ZK:BRYTVEL",
  Y64: "ZK:MELTOQ",
  Y65: "ZK:OSKVA",
  J14: "ZK:KALQIN",
  J15: "ZK:DROSK",
  J61: "ZK:WOBRA",
  W26: "ZK:QUENDIL",
  W86: "ZK:TRUMVA",
  W91: "ZK:FORNIQ",
  GV9: "GV9",
  U58: "U58",
};

const plainNamedCodes: ReadonlySet<string> = new Set(["NW7", "NQ8", "GV8", "W63", "P49", "W38"]);

/** The name under which the user sees a module of the given type code, variant and option. */
export function deviceDisplayName(t: Translate, code?: string, variant?: number, option?: number): string {
  if (!code) return t("common.zelk.deviceDisplayName.unknownWitoutArticleId");
  if (plainNamedCodes.has(code)) return productCatalogue[code as ProductId].displayName;
  const suffix = option !== undefined && option !== 0 && option !== 4 ? ` - ${optionDigits(option)}` : "";
  const nameOf = (prefix: string) => productCatalogue[firstProductWithPrefix(prefix)!].displayName;
  if (code === "GZ6") {
    if (variant === 3 || variant === 2 || variant === 1) return productCatalogue[`GZ6-${variant}`].displayName + suffix;
    return "ZK:GASQUEN/GASQUEN+/GASQUEN Max" + suffix;
  }
  if (code === "GZ5") {
    if (variant === 1) return nameOf("GZ5-1") + suffix;
    if (variant === 0) return nameOf("GZ5-0") + suffix;
    return "ZK:PELQA/TAVRO" + suffix;
  }
  const fixed = fixedNames[code];
  if (fixed !== undefined) return fixed;
  return t("common.zelk.deviceDisplayName.unknownWithDevice", { device: deviceProductText(code, variant, option) });
}
