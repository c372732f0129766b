import { productCatalogue } from "../../catalogue/products";
import { damperProductIds, ioProductIds, type DamperProductId, type IoProductId } from "./project";

const offered = <T extends DamperProductId | IoProductId>(ids: readonly T[], allowUnreleased: boolean): T[] =>
  ids.filter((id) => allowUnreleased || productCatalogue[id].released);

/** The damper products the configurator offers. */
export const offeredDamperProducts = (allowUnreleased: boolean): DamperProductId[] =>
  offered(damperProductIds, allowUnreleased);

/** The I/O products the configurator offers, in the order GV8, W38, W63, P49. */
export const offeredIoProducts = (allowUnreleased: boolean): IoProductId[] => offered(ioProductIds, allowUnreleased);
