import { productCatalogue } from "../../catalogue/products";
import { newId } from "./newId";
import type { IoConnection, IoProductId } from "./project";

const count = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

/** The input and output parameter of a selectable channel: W38 keeps 16 channels a parameter from 11 down. */
export function selectableParameters(product: IoProductId, position: number) {
  if (product === "W38") {
    const parameter = 11 - Math.floor((position - 1) / 16);
    const bit = (position - 1) % 16;
    return { inputParameter: parameter, inputBit: bit, outputParameter: parameter, outputBit: bit };
  }
  return { inputParameter: 9, inputBit: position - 1, outputParameter: 8, outputBit: position - 1 };
}

/** The connections of a new I/O module: relays, outputs, inputs, then selectable channels. */
export function ioConnectionTemplates(product: IoProductId): IoConnection[] {
  const io = productCatalogue[product].io!;
  // A function, so that no two connections share one fire-cell list.
  const blank = () => ({ name: "", action: "" as const, associatedFirecellIds: [] as number[] });
  return [
    ...count(io.relays).map((position): IoConnection => ({
      id: newId(), type: "relay", position, ...blank(), outputParameter: 8, outputBit: position + 3,
    })),
    ...count(io.outputs).map((position): IoConnection => ({
      id: newId(), type: "output", position, ...blank(), outputParameter: 8, outputBit: position - 1,
    })),
    ...count(io.inputs).map((position): IoConnection => ({
      id: newId(), type: "input", position, ...blank(), inputParameter: 9, inputBit: position - 1,
    })),
    ...count(io.selectable).map((position): IoConnection => ({
      id: newId(), type: "selectable", position, ...blank(), ...selectableParameters(product, position),
    })),
  ];
}
