// Bit-mask arithmetic of bound controls: a mask selects the bits of a
// parameter value that a control shows and changes. Plain arithmetic instead
// of bitwise operators, so 32-bit values stay unsigned.

export type MaskWidth = 16 | 32;

function bitAt(value: number, position: number): number {
  return Math.floor(value / 2 ** position) % 2;
}

// The mask text of a control ("00F0") as a number, cut to the width.
export function parseMask(maskText: string, width: MaskWidth): number {
  const mask = parseInt(maskText, 16);
  return Number.isFinite(mask) ? mask % 2 ** width : 0;
}

export function maskBitPositions(mask: number, width: MaskWidth): number[] {
  const positions: number[] = [];
  for (let position = 0; position < width; position++) {
    if (bitAt(mask, position)) positions.push(position);
  }
  return positions;
}

export function countMaskBits(mask: number, width: MaskWidth): number {
  return maskBitPositions(mask, width).length;
}

// Packs the value's bits at the mask's set positions, highest first.
export function extractMasked(value: number, mask: number, width: MaskWidth): number {
  let packed = 0;
  for (const position of maskBitPositions(mask, width).reverse()) {
    packed = packed * 2 + bitAt(value, position);
  }
  return packed;
}

// Spreads the low bits of `field` over the mask's set positions, lowest
// first, keeping the old value's other bits. A negative field is taken in
// two's complement.
export function depositMasked(oldValue: number, field: number, mask: number, width: MaskWidth): number {
  const span = 2 ** width;
  let rest = ((Math.trunc(field) % span) + span) % span;
  let result = ((oldValue % span) + span) % span;
  for (const position of maskBitPositions(mask, width)) {
    const wanted = rest % 2;
    rest = Math.floor(rest / 2);
    const current = bitAt(result, position);
    result += (wanted - current) * 2 ** position;
  }
  return result;
}
