// Which connection a page shows its CFG transfer for.

import { useState } from "react";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { ZelkUnitConnection } from "../api/zelkUnitConnection";
import { useOpenTransfers } from "../connection/ZelkServerConnectionContext";

/**
 * The window's current connection, except that a connection whose transfer stream is still open
 * stays until that stream has ended: its progress stays in view whatever happens to the
 * connection meanwhile.
 */
export function useTransferConnection<C extends ZelkBusConnection | ZelkUnitConnection>(current: C | undefined): C | undefined {
  const [held, setHeld] = useState(current);
  const heldBus = held instanceof ZelkUnitConnection ? held.busConnection : held;
  const open = useOpenTransfers(heldBus);
  const keep = held !== current && heldBus !== undefined && open > 0;
  if (held !== current && !keep) setHeld(current);
  return keep ? held : current;
}

const keys = new WeakMap<object, number>();
let lastKey = 0;

/** A key of its own for each connection, so what was shown for one never carries over to the next. */
export function connectionKey(connection: object): number {
  let key = keys.get(connection);
  if (key === undefined) keys.set(connection, (key = ++lastKey));
  return key;
}
