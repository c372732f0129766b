// The window's connection state: what the current screen needs, whether the
// user may connect, and the current bus and unit connections.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import { ZelkBusConnection, type ReleaseOutcome } from "../api/zelkBusConnection";
import { ZelkUnitConnection } from "../api/zelkUnitConnection";
import { useZelkServerConnectionContext } from "./ZelkServerConnectionContext";

export type ConnectionLevel = "bus" | "unit";
export type ConnectionPolicy = "allow" | "request" | "block";

export type ConnectionProps =
  | { type: "bus"; connection: ZelkBusConnectionProps }
  | { type: "unit"; connection: ZelkUnitConnectionProps };

// A bus whose release failed: the gateway may still hold it.
export interface HeldBus {
  bus: ZelkBusConnectionProps;
  outcome: Exclude<ReleaseOutcome, { type: "released" }>;
}

export interface ZelkConnectionState {
  allowUserConnection: boolean;
  setAllowUserConnection: (allow: boolean) => void;
  connectionRequested: boolean;
  setConnectionRequested: (requested: boolean) => void;
  connectionLevel: ConnectionLevel | undefined;
  setConnectionLevel: (level: ConnectionLevel | undefined) => void;
  connectionProps: ConnectionProps | undefined;
  setConnection: (props: ZelkBusConnectionProps | ZelkUnitConnectionProps | undefined) => void;
  // The last bus let go whose release failed, until the next connection is made.
  heldBus: HeldBus | undefined;
}

export const ZelkConnectionContext = createContext<ZelkConnectionState | undefined>(undefined);
export const ZelkBusConnectionContext = createContext<ZelkBusConnection | undefined>(undefined);
export const ZelkUnitConnectionContext = createContext<ZelkUnitConnection | undefined>(undefined);

// Registers a callback that runs once the window's close is decided; gives
// its removal.
export type RegisterWillClose = (callback: () => Promise<void>) => () => void;

function isUnitProps(props: ZelkBusConnectionProps | ZelkUnitConnectionProps): props is ZelkUnitConnectionProps {
  return "zelkUnit" in props;
}

function busPropsOf(props: ZelkUnitConnectionProps): ZelkBusConnectionProps {
  return props.type === "net"
    ? { type: "net", socketAddr: props.socketAddr }
    : props.baudrate === undefined
      ? { type: "serial", serialPort: props.serialPort }
      : { type: "serial", serialPort: props.serialPort, baudrate: props.baudrate };
}

export function ZelkConnectionProvider({
  onWillClose,
  children,
}: {
  onWillClose: RegisterWillClose;
  children: ReactNode;
}) {
  const serverConnection = useZelkServerConnectionContext();
  const [allowUserConnection, setAllowUserConnection] = useState(false);
  const [connectionRequested, setConnectionRequested] = useState(false);
  const [connectionLevel, setConnectionLevel] = useState<ConnectionLevel | undefined>(undefined);
  const [connections, setConnections] = useState<{ bus?: ZelkBusConnection; unit?: ZelkUnitConnection }>({});
  const [heldBus, setHeldBus] = useState<HeldBus>();
  const current = useRef<ZelkBusConnection | undefined>(undefined);
  const requested = useRef(false);
  requested.current = connectionRequested;

  const setConnection = useCallback(
    (props: ZelkBusConnectionProps | ZelkUnitConnectionProps | undefined) => {
      const previous = current.current;
      // Every bus let go here is released with the ordinary limit; one the
      // gateway did not release is told, whenever its answer comes.
      void previous?.disconnect().then((outcome) => {
        if (outcome.type !== "released") setHeldBus({ bus: previous.busConnection, outcome });
      });
      if (props) setHeldBus(undefined);
      if (props && requested.current) {
        requested.current = false;
        setConnectionRequested(false);
      }
      if (!props) {
        current.current = undefined;
        setConnections({});
      } else if (isUnitProps(props)) {
        const bus = new ZelkBusConnection(serverConnection, busPropsOf(props));
        current.current = bus;
        setConnectionLevel("unit");
        setConnections({ bus, unit: new ZelkUnitConnection(bus, props.zelkUnit) });
      } else {
        const bus = new ZelkBusConnection(serverConnection, props);
        current.current = bus;
        setConnectionLevel("bus");
        setConnections({ bus });
      }
    },
    [serverConnection],
  );

  // Closing the window releases the bus.
  useEffect(() => {
    const bus = connections.bus;
    if (!bus) return;
    return onWillClose(async () => void (await bus.disconnect({ windowClosing: true })));
  }, [connections.bus, onWillClose]);

  const connectionProps = useMemo<ConnectionProps | undefined>(() => {
    const { bus, unit } = connections;
    if (connectionLevel === "bus" && bus && !unit) return { type: "bus", connection: bus.busConnection };
    if (connectionLevel === "unit" && unit) {
      return { type: "unit", connection: { ...unit.busConnection.busConnection, zelkUnit: unit.unit } };
    }
    return undefined;
  }, [connections, connectionLevel]);

  const state = useMemo<ZelkConnectionState>(
    () => ({
      allowUserConnection,
      setAllowUserConnection,
      connectionRequested,
      setConnectionRequested: (value: boolean) => {
        requested.current = value;
        setConnectionRequested(value);
      },
      connectionLevel,
      setConnectionLevel,
      connectionProps,
      setConnection,
      heldBus,
    }),
    [allowUserConnection, connectionRequested, connectionLevel, connectionProps, setConnection, heldBus],
  );

  return (
    <ZelkConnectionContext.Provider value={state}>
      <ZelkBusConnectionContext.Provider value={connections.bus}>
        <ZelkUnitConnectionContext.Provider value={connections.unit}>{children}</ZelkUnitConnectionContext.Provider>
      </ZelkBusConnectionContext.Provider>
    </ZelkConnectionContext.Provider>
  );
}

export function useZelkConnectionContext(): ZelkConnectionState {
  const state = useContext(ZelkConnectionContext);
  if (!state) throw new Error("No ZelkConnectionContext.Provider found when calling useZelkConnectionContext");
  return state;
}

// A screen's declaration of the connection it needs; undone when the screen
// goes away.
export function useConnection(level: "bus", policy: ConnectionPolicy, connection?: ZelkBusConnectionProps): ZelkBusConnection | undefined;
export function useConnection(level: "unit", policy: ConnectionPolicy, connection?: ZelkUnitConnectionProps): ZelkUnitConnection | undefined;
export function useConnection(
  level: ConnectionLevel,
  policy: ConnectionPolicy,
  connection?: ZelkBusConnectionProps | ZelkUnitConnectionProps,
): ZelkBusConnection | ZelkUnitConnection | undefined {
  const state = useZelkConnectionContext();
  const bus = useContext(ZelkBusConnectionContext);
  const unit = useContext(ZelkUnitConnectionContext);
  const given = connection === undefined ? undefined : JSON.stringify(connection);
  const latest = useRef(state);
  latest.current = state;

  useEffect(() => {
    const { setConnectionLevel, setConnection, setAllowUserConnection, setConnectionRequested } = latest.current;
    setConnectionLevel(level);
    setConnection(given === undefined ? undefined : JSON.parse(given));
    setAllowUserConnection(policy !== "block");
    setConnectionRequested(policy === "request");
    return () => {
      const { setConnectionLevel, setConnection, setAllowUserConnection, setConnectionRequested } = latest.current;
      setConnectionLevel(undefined);
      setConnection(undefined);
      setAllowUserConnection(false);
      setConnectionRequested(false);
    };
  }, [level, policy, given]);

  return level === "bus" ? bus : unit;
}
