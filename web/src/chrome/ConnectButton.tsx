// The title bar's connect button: "Connect" without a connection, else the
// connected device's picture and the connection's status.

import { useContext, useEffect, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ApiResult } from "../api/apiResult";
import { ZelkBusConnectionContext, ZelkUnitConnectionContext, useZelkConnectionContext } from "../connection/ZelkConnectionContext";
import { Button } from "../kit";
import { devicePicture, productPictures } from "./devicePicture";

type TypeCode = { type: "ok"; code: string } | { type: "error" };

// The type code of the device behind the current connection, once read.
function useTypeCode(): TypeCode | undefined {
  const { connectionLevel } = useZelkConnectionContext();
  const bus = useContext(ZelkBusConnectionContext);
  const unit = useContext(ZelkUnitConnectionContext);
  const [code, setCode] = useState<TypeCode>();
  useEffect(() => {
    setCode(undefined);
    const listener = (result: ApiResult<string>) =>
      setCode(result.type === "ok" ? { type: "ok", code: result.value.slice(0, 3) } : { type: "error" });
    if (connectionLevel === "unit" && unit) return unit.subscribeTypeEnquiry(listener);
    if (connectionLevel === "bus" && bus && bus.busConnection.type === "net") return bus.subscribeTypeEnquiry("central", listener);
    return undefined;
  }, [connectionLevel, bus, unit]);
  return code;
}

export function ConnectButton() {
  const { t } = useTranslation();
  const { connectionLevel, allowUserConnection, connectionRequested, setConnectionRequested, connectionProps } =
    useZelkConnectionContext();
  const code = useTypeCode();
  if (!connectionLevel || (!allowUserConnection && !connectionProps && !connectionRequested)) return null;

  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (connectionRequested) setConnectionRequested(false);
    else if (allowUserConnection) setConnectionRequested(true);
  };

  if (!connectionProps) {
    return (
      <Button variant="primary" disabled={!allowUserConnection} onClick={onClick}>
        {t("common.button.connect")}
      </Button>
    );
  }

  const central = connectionProps.type === "bus" || connectionProps.connection.zelkUnit === "central";
  const picture = devicePicture(code?.type === "ok" ? code.code : undefined, central);
  const status =
    code === undefined ? (
      <span>{t("connect_zelk.connecting")}</span>
    ) : code.type === "error" ? (
      <span className="text-red">{t("common.dialog.error")}</span>
    ) : (
      <span className="text-zelk">{t("connect_zelk.connected")}</span>
    );
  return (
    <button
      type="button"
      data-testid="connect-button"
      data-picture={picture}
      disabled={!allowUserConnection}
      onClick={onClick}
      className="flex flex-col items-center rounded px-2 py-0.5 text-xs leading-tight hover:bg-gray disabled:hover:bg-transparent"
    >
      <img src={productPictures[picture]} alt={picture} className="h-7" />
      {status}
    </button>
  );
}
