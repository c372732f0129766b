// The Modbus helper under a router of its own, so that its step lives in the
// router's address and not in the harness page's query string.
import { useEffect, useState } from "react";
import { MemoryRouter } from "react-router";
import { initI18n } from "../../src/i18n/i18n";
import { ModbusHelper } from "../../src/modbus/ModbusHelper";

export function ModbusHelperPage() {
  const [ready, setReady] = useState(false);
  useEffect(() => void initI18n().then(() => setReady(true)), []);
  if (!ready) return null;
  return (
    <MemoryRouter initialEntries={[`/${new URLSearchParams(window.location.search).get("at") ?? ""}`]}>
      <ModbusHelper />
    </MemoryRouter>
  );
}
