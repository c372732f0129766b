import type { ConfigImage } from "./configImage";
import { parseConfigImage } from "./parseConfigImage";

class MissingParameter {
  constructor(readonly param: number) {}
}

/**
 * Parses an image over the bus: each parameter the parse asks for is fetched once, one at a
 * time, and the parse starts again from the beginning with what the cache now holds.
 */
export async function readConfigImageLazily(fetchWord: (param: number) => Promise<number | undefined>): Promise<ConfigImage> {
  const cache = new Map<number, number | undefined>();
  const reader = (param: number) => {
    if (!cache.has(param)) throw new MissingParameter(param);
    return cache.get(param);
  };
  for (;;) {
    try {
      return parseConfigImage(reader);
    } catch (error) {
      if (!(error instanceof MissingParameter)) throw error;
      cache.set(error.param, await fetchWord(error.param));
    }
  }
}
