import { useState } from "react";
import { useTranslation } from "react-i18next";
import { useSearchParams } from "react-router";
import type { ModbusBase } from "./addressing";
import { CentralUnitStep } from "./CentralUnitStep";
import { DeviceStep } from "./DeviceStep";
import { DocumentationLinks } from "./DocumentationLinks";
import { ModbusBaseContext } from "./ModbusBaseContext";
import { readPageState, writePageState, type ModbusPageState } from "./queryState";
import { ResultStep } from "./ResultStep";

// The register calculator: central unit, then module, then its table.
export function ModbusHelper() {
  const [search, setSearch] = useSearchParams();
  const state = readPageState(search.toString() === "" ? "" : `?${search.toString()}`);
  const [base, setBase] = useState<ModbusBase | undefined>(undefined);
  const go = (next: ModbusPageState) => setSearch(new URLSearchParams(writePageState(next)));
  const { t } = useTranslation();

  let step;
  if (state.page === "centralUnit") {
    step = <CentralUnitStep chosen={state.centralUnit} onSubmit={(centralUnit) => go({ page: "device", centralUnit })} />;
  } else if (state.page === "device") {
    step = (
      <DeviceStep
        central={state.centralUnit}
        chosen={state.device}
        onBack={() => go({ page: "centralUnit", centralUnit: state.centralUnit })}
        onSubmit={(device) => go({ page: "result", centralUnit: state.centralUnit, device })}
      />
    );
  } else {
    step = (
      <ResultStep
        key={`${state.centralUnit}/${state.device}`}
        central={state.centralUnit}
        device={state.device}
        onBack={() => go({ page: "device", centralUnit: state.centralUnit, device: state.device })}
        onRestart={() => go({ page: "centralUnit" })}
      />
    );
  }
  const linksAside = state.page === "result" ? "hidden 2xl:block" : "hidden lg:block";
  return (
    <ModbusBaseContext.Provider value={{ base, setBase }}>
      <div className="flex min-h-full gap-6 p-6" aria-label={t("modbus_helper.app_title")}>
        <aside className={`w-48 shrink-0 ${linksAside}`}>
          <DocumentationLinks />
        </aside>
        <main className="min-w-0 flex-1">{step}</main>
      </div>
    </ModbusBaseContext.Provider>
  );
}
