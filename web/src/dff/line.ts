// TLine: `Points` holds pairs (a, b) that are drawn at x = b, y = a; an odd
// pen width is moved by half a pixel so the stroke covers whole pixels.

export function linePoints(points: readonly number[], penWidth: number): string {
  const shift = penWidth % 2 === 1 ? 0.5 : 0;
  const pairs: string[] = [];
  for (let i = 0; i + 1 < points.length; i += 2) {
    pairs.push(`${points[i + 1] + shift},${points[i] + shift}`);
  }
  return pairs.join(" ");
}

export const minLineNumbers = 4;
