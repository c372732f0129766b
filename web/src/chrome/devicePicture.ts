// The product pictures, and the one shown for a connected device.

import applicationLogo from "../assets/products/applicationLogo.svg";
import GV8 from "../assets/products/GV8.svg";
import GZ5 from "../assets/products/GZ5.svg";
import GZ5_1 from "../assets/products/GZ5-1.svg";
import NQ8 from "../assets/products/NQ8.svg";
import NW7 from "../assets/products/NW7.svg";
import P49 from "../assets/products/P49.svg";
import unknownCentral from "../assets/products/unknownCentral.svg";
import unknownModule from "../assets/products/unknownModule.svg";
import W38 from "../assets/products/W38.svg";
import W63 from "../assets/products/W63.svg";

export const productPictures = {
  applicationLogo,
  unknownCentral,
  unknownModule,
  GZ5,
  "GZ5-1": GZ5_1,
  NQ8,
  NW7,
  GV8,
  P49,
  W63,
  W38,
} as const;

export type ProductPicture = keyof typeof productPictures;

const connectPictures = ["NW7", "NQ8", "W38", "W63", "GZ5", "GV8"] as const;

// By the type code; unknown codes by whether the device is a central unit.
export function devicePicture(typeCode: string | undefined, central: boolean): ProductPicture {
  if (typeCode && (connectPictures as readonly string[]).includes(typeCode)) return typeCode as ProductPicture;
  return central ? "unknownCentral" : "unknownModule";
}
