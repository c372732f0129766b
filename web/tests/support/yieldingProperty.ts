import fc from "fast-check";

/**
 * A property run as an asynchronous one that gives the event loop a turn
 * before each run. A property of a few hundred runs can hold a test
 * worker for a minute on a loaded machine, and a worker that answers none of
 * the runner's messages for that long is reported as an error of the run.
 */
export function yieldingProperty<Ts extends [unknown, ...unknown[]]>(
  ...args: [...arbitraries: { [K in keyof Ts]: fc.Arbitrary<Ts[K]> }, predicate: (...values: Ts) => boolean | void | Promise<boolean | void>]
): fc.IAsyncPropertyWithHooks<Ts> {
  const predicate = args[args.length - 1] as (...values: Ts) => boolean | void | Promise<boolean | void>;
  const arbitraries = args.slice(0, -1) as { [K in keyof Ts]: fc.Arbitrary<Ts[K]> };
  return fc.asyncProperty<Ts>(...arbitraries, async (...values: Ts) => {
    await new Promise<void>((resolve) => setImmediate(resolve));
    return predicate(...values);
  });
}
