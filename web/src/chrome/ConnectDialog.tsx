// The connect dialog: the user picks a network or serial bus and, where the
// screen needs one, a unit on it; the last choice is remembered.

import { useEffect, useRef, useState, type FormEvent } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import type { ZelkUnitConnectionProps } from "../api/connectionProps";
import { baudrates, ipv4WithPortPattern } from "../api/zelkAddr";
import { useZelkConnectionContext, type HeldBus } from "../connection/ZelkConnectionContext";
import { useOpenTransfers, useZelkServerConnectionContext } from "../connection/ZelkServerConnectionContext";
import { AddressPicker, Button, Dialog, DialogActions, DialogContent, DialogHeading, Select, TextField } from "../kit";
import { formConnection, formState, shownUnitFields, storeConnection, type ConnectFormState } from "./connectForm";

export function ConnectDialog() {
  const { t } = useTranslation();
  const { connectionRequested, setConnectionRequested, allowUserConnection } = useZelkConnectionContext();
  return (
    <Dialog open={connectionRequested} onOpenChange={(open) => setConnectionRequested(allowUserConnection && open)}>
      <DialogContent alignment="top-right" className="w-96">
        <DialogHeading>{t("connect_zelk.connect_to_zelk")}</DialogHeading>
        <ConnectForm />
      </DialogContent>
    </Dialog>
  );
}

const connectionTypes = [
  { value: "net" as const, label: "NET" },
  { value: "serial" as const, label: "SERIAL/USB" },
];

// Why a bus the user let go may still be held, named as the form names it.
export function heldBusText({ bus, outcome }: HeldBus, t: TFunction): string {
  const name = bus.type === "net" ? bus.socketAddr : bus.serialPort;
  if (outcome.type === "timeLimitReached") {
    return t("connect_zelk.error.release_time_limit", { bus: name, seconds: outcome.timeLimitMs / 1000 });
  }
  const { cause } = outcome;
  return t("connect_zelk.error.release_failed", {
    bus: name,
    cause: typeof cause === "string" ? t(`common.zelk.error.${cause}`) : cause.refused,
  });
}

function ConnectForm() {
  const { t } = useTranslation();
  const server = useZelkServerConnectionContext();
  const { connectionLevel, connectionProps, connectionRequested, setConnection, setConnectionRequested, heldBus } =
    useZelkConnectionContext();
  // The form holds what its fields show, the IP text too, valid or not: what
  // Connect sends and whether it may is read from that alone.
  const [form, setForm] = useState<ConnectFormState>(() => formState(connectionProps));
  const [ports, setPorts] = useState<string[]>([]);
  // A transfer keeps its connection until its stream has ended: Disconnect waits.
  const writing = useOpenTransfers() > 0;

  useEffect(() => {
    if (!connectionRequested) return;
    return server.subscribeSerialPorts((result) => setPorts(result.type === "ok" ? result.value : []));
  }, [server, connectionRequested]);

  // The form is built anew only when the connection or its level changes: the
  // effect's first run comes after the first paint, and a reset then would drop
  // keys the user typed as soon as the dialog showed.
  const formFor = useRef({ connectionProps, connectionLevel });
  useEffect(() => {
    if (connectionProps) storeConnection(connectionProps);
    if (formFor.current.connectionProps === connectionProps && formFor.current.connectionLevel === connectionLevel) return;
    formFor.current = { connectionProps, connectionLevel };
    setForm(formState(connectionProps));
  }, [connectionProps, connectionLevel]);

  const connected = connectionProps !== undefined;
  const described = connected || !connectionLevel ? undefined : formConnection(form, connectionLevel, ports);

  if (!connectionLevel) return <p>{t("connect_zelk.error.unknown_connection_level")}</p>;

  const update = (change: Partial<ConnectFormState>) => setForm((current) => ({ ...current, ...change }));
  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    if (!described) return;
    setConnection(described);
    storeConnection(
      "zelkUnit" in described
        ? { type: "unit", connection: described as ZelkUnitConnectionProps }
        : { type: "bus", connection: described },
    );
  };
  const shown = shownUnitFields(form, connectionLevel);

  return (
    <form className="flex flex-col gap-3" onSubmit={submit}>
      <Select
        id="connection-type"
        label={t("connect_zelk.connection_type")}
        options={connectionTypes}
        value={form.connectionType}
        disabled={connected}
        onChange={(connectionType) => update({ connectionType })}
      />
      {form.connectionType === "net" ? (
        <TextField
          id="ip-address"
          label={t("connect_zelk.ip_address")}
          value={form.socketAddr}
          trim
          regex={ipv4WithPortPattern}
          errorMessages={{ FormatError: t("connect_zelk.error.invalid_ip_address") }}
          disabled={connected}
          onTextChange={(socketAddr) => update({ socketAddr })}
        />
      ) : (
        <>
          <Select
            id="serial-port"
            label={t("connect_zelk.serial_port")}
            options={ports.map((port) => ({ value: port, label: port }))}
            value={form.serialPort}
            disabled={connected}
            onChange={(serialPort) => update({ serialPort })}
          />
          <Select
            id="baudrate"
            label={t("connect_zelk.baudrate")}
            options={baudrates.map((rate) => ({ value: rate as number, label: String(rate) }))}
            value={form.baudrate}
            disabled={connected}
            onChange={(baudrate) => update({ baudrate })}
          />
        </>
      )}
      {shown.unitType && (
        <Select
          id="unit-type"
          label={t("connect_zelk.unit_type")}
          options={[
            { value: "module" as const, label: t("connect_zelk.zelk_module") },
            { value: "central" as const, label: t("connect_zelk.central_unit") },
          ]}
          value={form.unitType}
          disabled={connected}
          onChange={(unitType) => update({ unitType })}
        />
      )}
      {shown.address && (
        <AddressPicker
          id="zelk-address"
          label={t("connect_zelk.zelk_address")}
          value={form.zelkAddr}
          disabled={connected}
          onChange={(zelkAddr) => update({ zelkAddr })}
        />
      )}
      {connected && writing && <p role="status">{t("connect_zelk.writing_in_progress")}</p>}
      {heldBus && (
        <p role="alert" className="text-sm text-red">
          {heldBusText(heldBus, t)}
        </p>
      )}
      <DialogActions>
        {/* Two elements, not one whose type changes: a click on Disconnect
            would otherwise land on a submit button and connect again. */}
        {connected ? (
          <Button key="disconnect" variant="primary" disabled={writing} onClick={() => setConnection(undefined)}>
            {t("common.button.disconnect")}
          </Button>
        ) : (
          <Button key="connect" variant="primary" type="submit" disabled={!described}>
            {t("common.button.connect")}
          </Button>
        )}
        <Button variant="secondary" onClick={() => setConnectionRequested(false)}>
          {t("common.button.cancel")}
        </Button>
      </DialogActions>
    </form>
  );
}
