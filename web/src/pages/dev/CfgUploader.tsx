import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkUnit } from "../../api/connectionProps";
import type { ZelkBusConnection } from "../../api/zelkBusConnection";
import { zelkAddrToString } from "../../api/zelkAddr";
import { useWindowChromeContext } from "../../chrome/WindowChromeContext";
import { CfgUploadProcess } from "../../cfg/CfgUploadProcess";
import { useTransferConnection } from "../../cfg/transferConnection";
import { useConnection } from "../../connection/ZelkConnectionContext";
import { AddressPicker, Button, FileOpenButton, FormCard, type PickedAddress } from "../../kit";

// A chosen file, written to the units the list shows when Continue is pressed.
// It belongs to the connection it is first shown on: once that has gone (and
// its transfer's stream has ended), nothing of it comes back on the next one.
interface Transfer {
  cfgText: string;
  id: number;
  bus?: ZelkBusConnection;
}

/** A developer page that writes a CFG file to a list of units on the bus. */
export function CfgUploader() {
  const { t } = useTranslation();
  const { setWindowClosable } = useWindowChromeContext();
  const bus = useTransferConnection(useConnection("bus", "request"));
  const [units, setUnits] = useState<ZelkUnit[]>([]);
  const [picked, setPicked] = useState<PickedAddress>({});
  const [transfer, setTransfer] = useState<Transfer | undefined>(undefined);
  const choices = useRef(0);
  const latestBus = useRef(bus);
  latestBus.current = bus;
  if (transfer !== undefined && bus !== undefined && transfer.bus === undefined) setTransfer({ ...transfer, bus });
  if (transfer?.bus !== undefined && transfer.bus !== bus) setTransfer(undefined);
  // While a transfer is shown its units and file stay as they are.
  const shown = transfer !== undefined && bus !== undefined && (transfer.bus === undefined || transfer.bus === bus);
  const hasCentral = units.includes("central");
  const pickedModule = picked.group !== undefined && picked.station !== undefined ? { group: picked.group, station: picked.station } : undefined;

  return (
    <div className="flex max-w-2xl flex-col gap-4 p-6">
      <FormCard title={t("cfg_uploader.title_upload_cfg")}>
        <ul className="flex flex-col gap-2" aria-label="chosen units">
          {units.map((unit, index) => (
            <li key={index} className="flex items-center justify-between gap-3">
              <span>{unit === "central" ? t("cfg_uploader.central_unit") : zelkAddrToString(unit)}</span>
              <Button variant="secondary" disabled={shown} onClick={() => setUnits(units.filter((_, i) => i !== index))}>
                {t("common.button.remove")}
              </Button>
            </li>
          ))}
        </ul>
        <div className="flex items-end gap-3">
          <AddressPicker id="cfg-uploader-address" value={picked} disabled={shown} onChange={setPicked} />
          <Button
            variant="primary"
            className="mb-2"
            disabled={shown || pickedModule === undefined}
            onClick={() => pickedModule && setUnits([...units, pickedModule])}
          >
            {t("cfg_uploader.add_module")}
          </Button>
          <Button variant="primary" className="mb-2" disabled={shown || hasCentral} onClick={() => setUnits([...units, "central"])}>
            {t("cfg_uploader.add_central_unit")}
          </Button>
        </div>
        <div>
          <FileOpenButton
            variant="primary"
            accept=".cfg"
            disabled={shown || units.length === 0}
            onOpen={(file) => {
              void file.text().then(
                (cfgText) => setTransfer({ cfgText, id: ++choices.current, bus: latestBus.current }),
                () => setTransfer(undefined),
              );
            }}
          >
            {t("cfg_uploader.choose_cfg_file")}...
          </FileOpenButton>
        </div>
      </FormCard>
      {shown && (
        <CfgUploadProcess
          key={transfer.id}
          cfgText={transfer.cfgText}
          units={units}
          onClose={() => setTransfer(undefined)}
          setWindowClosable={setWindowClosable}
        />
      )}
    </div>
  );
}
