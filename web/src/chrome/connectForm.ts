// The connect dialog's form: what it describes, and the last form kept in
// the webview's storage for every window.

import type { ZelkBusConnectionProps, ZelkUnitConnectionProps } from "../api/connectionProps";
import { z } from "../api/zodSetup";
import { baudrates, baudrateSchema, ipv4WithPortPattern, type PartialZelkAddr } from "../api/zelkAddr";
import type { ConnectionLevel, ConnectionProps } from "../connection/ZelkConnectionContext";

export const prevConnectionFormKey = "PrevConnectionFormProps";

const partialAddrSchema = z.object({
  group: z.number().int().min(0).max(63).optional(),
  station: z.number().int().min(1).max(63).optional(),
});

// A rate outside the list, or an address that is none, loses only that field:
// the rest of the remembered form still helps.
export const prevConnectionFormSchema = z.object({
  connectionType: z.enum(["net", "serial"]),
  socketAddr: z
    .string()
    .refine((text) => text === "" || ipv4WithPortPattern.test(text))
    .catch(""),
  serialPort: z.string().optional(),
  baudrate: baudrateSchema.catch(4800),
  unitType: z.enum(["module", "central"]),
  zelkAddr: partialAddrSchema,
});

export type PrevConnectionFormProps = z.infer<typeof prevConnectionFormSchema>;

export const defaultPrevConnectionForm: PrevConnectionFormProps = {
  connectionType: "net",
  socketAddr: "",
  baudrate: 4800,
  unitType: "module",
  zelkAddr: {},
};

// What is stored, or nothing when it is missing, not JSON or of another form.
export function readPrevConnectionForm(storage: Storage = localStorage): PrevConnectionFormProps | undefined {
  const text = storage.getItem(prevConnectionFormKey);
  if (text === null) return undefined;
  try {
    const parsed = prevConnectionFormSchema.safeParse(JSON.parse(text));
    return parsed.success ? parsed.data : undefined;
  } catch {
    return undefined;
  }
}

// Keeps a connection as the last form; fields it does not set keep their
// stored values.
export function storeConnection(connection: ConnectionProps, storage: Storage = localStorage): PrevConnectionFormProps {
  const form: PrevConnectionFormProps = { ...(readPrevConnectionForm(storage) ?? defaultPrevConnectionForm) };
  const bus = connection.connection;
  if (bus.type === "serial") {
    form.connectionType = "serial";
    form.unitType = "module";
    form.baudrate = (bus.baudrate ?? 4800) as PrevConnectionFormProps["baudrate"];
    form.serialPort = bus.serialPort;
  } else {
    form.connectionType = "net";
    // Never remember an address that is none; the stored one stays.
    if (ipv4WithPortPattern.test(bus.socketAddr)) form.socketAddr = bus.socketAddr;
  }
  if (connection.type === "unit") {
    const unit = connection.connection.zelkUnit;
    if (unit === "central") {
      form.unitType = "central";
      form.zelkAddr = {};
    } else {
      form.unitType = "module";
      form.zelkAddr = { group: unit.group, station: unit.station };
    }
  } else {
    form.unitType = "module";
    form.zelkAddr = {};
  }
  storage.setItem(prevConnectionFormKey, JSON.stringify(form));
  return form;
}

export interface ConnectFormState {
  connectionType: "net" | "serial";
  socketAddr: string;
  serialPort?: string;
  baudrate: number;
  unitType?: "module" | "central";
  zelkAddr: PartialZelkAddr;
}

// The form that an existing connection shows, or the stored one.
export function formState(connection: ConnectionProps | undefined, storage: Storage = localStorage): ConnectFormState {
  if (!connection) {
    const stored = readPrevConnectionForm(storage);
    if (!stored) return { connectionType: "net", socketAddr: "", baudrate: 4800, zelkAddr: {} };
    return { ...stored, zelkAddr: { ...stored.zelkAddr } };
  }
  const bus = connection.connection;
  const unit =
    connection.type === "bus"
      ? { zelkAddr: {} }
      : connection.connection.zelkUnit === "central"
        ? { unitType: "central" as const, zelkAddr: {} }
        : { unitType: "module" as const, zelkAddr: { ...connection.connection.zelkUnit } };
  return bus.type === "net"
    ? { connectionType: "net", socketAddr: bus.socketAddr, baudrate: 4800, ...unit }
    : { connectionType: "serial", socketAddr: "", serialPort: bus.serialPort, baudrate: bus.baudrate ?? 4800, ...unit };
}

// Which unit fields the dialog shows. A field it hides sends nothing: the
// form describes a unit only through what these show.
export function shownUnitFields(form: ConnectFormState, level: ConnectionLevel): { unitType: boolean; address: boolean } {
  const unitLevel = level === "unit";
  // A central unit cannot be chosen on a serial bus, so there it is always a module.
  const unitType = unitLevel && form.connectionType === "net";
  const address = unitLevel && (form.connectionType === "serial" || form.unitType === "module");
  return { unitType, address };
}

// The connection that a complete and valid form describes, read from exactly
// what its fields show: an IP text with blanks around it is no address until
// the field has trimmed it, a port or rate that is not offered is none, a
// unit type left blank is no unit and an address the picker hides is none.
export function formConnection(
  form: ConnectFormState,
  level: ConnectionLevel,
  serialPorts: string[],
): ZelkBusConnectionProps | ZelkUnitConnectionProps | undefined {
  const shown = shownUnitFields(form, level);
  const addr = form.zelkAddr;
  const module =
    shown.address && addr.group !== undefined && addr.station !== undefined
      ? { group: addr.group, station: addr.station }
      : undefined;
  let bus: ZelkBusConnectionProps;
  if (form.connectionType === "net") {
    const { socketAddr } = form;
    if (!ipv4WithPortPattern.test(socketAddr)) return undefined;
    bus = { type: "net", socketAddr };
  } else {
    if (form.serialPort === undefined || !serialPorts.includes(form.serialPort)) return undefined;
    if (!(baudrates as readonly number[]).includes(form.baudrate)) return undefined;
    bus = { type: "serial", serialPort: form.serialPort, baudrate: form.baudrate };
  }
  if (level === "bus") return bus;
  if (shown.unitType && form.unitType === "central") return { ...bus, zelkUnit: "central" };
  return module ? { ...bus, zelkUnit: module } : undefined;
}
