// The window configuration's connections in the front end's own form.

import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import type { UnitConnectionProps, ZelkConnectionProps } from "../ipc";

// The network bus's default port: the server applies it again.
const defaultPort = ":1024";

export function normaliseBusConnection(wire: ZelkConnectionProps): ZelkBusConnectionProps {
  if (wire.type === "net") {
    const socketAddr = wire.socketAddr.endsWith(defaultPort) ? wire.socketAddr.slice(0, -defaultPort.length) : wire.socketAddr;
    return { type: "net", socketAddr };
  }
  return wire.baudrate === null || wire.baudrate === undefined
    ? { type: "serial", serialPort: wire.serialPort }
    : { type: "serial", serialPort: wire.serialPort, baudrate: wire.baudrate };
}

export function normaliseUnitConnection(wire: UnitConnectionProps): ZelkUnitConnectionProps {
  if (wire.type === "net") {
    const zelkUnit = wire.zelkUnit === "central" ? "central" : wire.zelkUnit.module;
    return { ...normaliseBusConnection(wire), zelkUnit };
  }
  return { ...normaliseBusConnection(wire), zelkUnit: wire.zelkUnit };
}
