// A developer page that reads a central unit's configuration image from the
// built-in example, a central unit or a CFG file, shows all of it, and can hand
// it to the configurator.

import { useRef, useState } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import type { ApiServerConnection } from "../../api/apiServerConnection";
import { ZelkBusConnection } from "../../api/zelkBusConnection";
import { parseCfgText } from "../../cfg/cfgText";
import { heldBusText } from "../../chrome/ConnectDialog";
import type { HeldBus } from "../../connection/ZelkConnectionContext";
import { useZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";
import { BareRadio, Button, CollapsibleSection, Input } from "../../kit";
import type { ConfigImage } from "../../smoke/image/configImage";
import { exampleImageParams } from "../../smoke/image/exampleImage";
import { imageToProject } from "../../smoke/image/imageToProject";
import { parseConfigImage } from "../../smoke/image/parseConfigImage";
import { readConfigImageLazily } from "../../smoke/image/readConfigImageLazily";
import { refusedProjectValues, type Project } from "../../smoke/project/project";
import { projectStorageKey } from "../../smoke/SmokeConfigurator";
import {
  comlistColumns,
  comlistRow,
  headerColumns,
  headerRow,
  logicColumns,
  logicRows,
  settingsColumns,
  settingsRow,
  type Row,
} from "./configReaderTables";
import { logicCode } from "./logicCode";

export type Source = { kind: "example" } | { kind: "address"; socketAddr: string } | { kind: "file"; name: string; text: string };

/**
 * The image of a source; a central unit is asked over a connection of its own that is closed
 * afterwards, and a bus that close did not release is handed to `onHeld`.
 */
export async function readImage(
  source: Source,
  server: ApiServerConnection,
  t: TFunction,
  onHeld: (held: HeldBus) => void,
): Promise<ConfigImage> {
  if (source.kind === "file") {
    const parsed = parseCfgText(source.text);
    if (!parsed.ok) throw new Error(parsed.message);
    return parseConfigImage((param) => parsed.params[param]);
  }
  if (source.kind === "address") {
    const bus = new ZelkBusConnection(server, { type: "net", socketAddr: source.socketAddr });
    try {
      return await readConfigImageLazily(async (param) => {
        const word = await bus.getParameter("central", "eeprom", param);
        if (word.type === "error") throw new Error(t(`common.zelk.error.${word.error}`));
        return word.value;
      });
    } finally {
      const outcome = await bus.disconnect();
      if (outcome.type !== "released") onHeld({ bus: bus.busConnection, outcome });
    }
  }
  const example = exampleImageParams();
  return parseConfigImage((param) => example[param]);
}

function Table({ columns, rows, label, hidden = [] }: { columns: string[]; rows: Row[]; label: string; hidden?: string[] }) {
  return (
    <div className="overflow-x-auto">
      <table aria-label={label} className="border-collapse text-sm">
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column} hidden={hidden.includes(column)} className="border border-gray px-2 py-1 text-left font-semibold">
                {column}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => (
            <tr key={i}>
              {columns.map((column) => (
                <td key={column} hidden={hidden.includes(column)} className="border border-gray px-2 py-0.5 font-mono whitespace-pre">
                  {row[column] ?? ""}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export function ConfigReader() {
  const { t } = useTranslation();
  const server = useZelkServerConnectionContext();
  const navigate = useNavigate();
  const [source, setSource] = useState<Source>({ kind: "example" });
  const [typed, setTyped] = useState("");
  const [image, setImage] = useState<ConfigImage>();
  const [busy, setBusy] = useState(false);
  const [refused, setRefused] = useState<string[]>([]);
  // Why the last read gave no image; an image still shown is from a read before it.
  const [failure, setFailure] = useState<string>();
  const [heldBus, setHeldBus] = useState<HeldBus>();
  // What the reader had to change in a project that could be handed over, shown before it is.
  const [changed, setChanged] = useState<{ project: Project; notes: string[] }>();
  const fileInput = useRef<HTMLInputElement>(null);

  const parse = async () => {
    setBusy(true);
    setFailure(undefined);
    setHeldBus(undefined);
    try {
      setImage(await readImage(source, server, t, setHeldBus));
      setRefused([]);
      setChanged(undefined);
    } catch (error) {
      console.error("Failed to parse config", error);
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  const handOver = (project: Project) => {
    localStorage.setItem(projectStorageKey, JSON.stringify(project));
    void navigate("/smoke-configurator");
  };

  // The configurator takes a stored project only when it passes the project schema; one that
  // would not stays here with what was refused. One the reader had to change goes over only
  // once the changes were shown.
  const saveForConfigurator = () => {
    if (!image) return;
    let refused: string[];
    let project: Project | undefined;
    const notes: string[] = [];
    try {
      project = imageToProject(image, t, (note) => notes.push(note));
      refused = refusedProjectValues(project);
    } catch (error) {
      console.error("Failed to convert the config", error);
      refused = [error instanceof Error ? error.message : String(error)];
    }
    setRefused(refused);
    setChanged(undefined);
    if (refused.length > 0 || project === undefined) return;
    if (notes.length > 0) setChanged({ project, notes });
    else handOver(project);
  };

  return (
    <div className="flex flex-col gap-4 p-6">
      <div className="flex flex-col gap-2">
        <div>{t("config_read.choose_one")}:</div>
        <label className="flex items-center gap-2">
          <BareRadio readOnly checked={source.kind === "example"} />
          {t("config_read.example_cfg")}
        </label>
        <label className="flex items-center gap-2">
          {t("config_read.central_unit_ip")}:
          <Input
            value={typed}
            onChange={(event) => {
              const text = event.currentTarget.value;
              setTyped(text);
              if (fileInput.current) fileInput.current.value = "";
              setSource(text === "" ? { kind: "example" } : { kind: "address", socketAddr: text });
            }}
          />
          ({t("config_read.works")})
        </label>
        <div className="flex items-center gap-2">
          {t("config_read.cfg_file")}:
          <input
            ref={fileInput}
            type="file"
            accept=".cfg"
            onChange={(event) => {
              const file = event.currentTarget.files?.[0];
              if (!file) return;
              file.text().then(
                (text) => {
                  setTyped("");
                  setSource({ kind: "file", name: file.name, text });
                },
                (error: unknown) => {
                  console.error("Failed to read the CFG file", error);
                  setFailure(error instanceof Error ? error.message : String(error));
                },
              );
            }}
          />
        </div>
        <div className="flex gap-3">
          <Button variant="primary" disabled={busy} onClick={() => void parse()}>
            {t("config_read.parse_config")}
          </Button>
          {image && (
            <Button variant="secondary" onClick={saveForConfigurator}>
              {t("config_read.save_smoke_configurator")}
            </Button>
          )}
        </div>
        {failure !== undefined && (
          <div role="alert" className="text-red">
            <p>{t("config_read.read_failed", { cause: failure })}</p>
            {image && <p>{t("config_read.earlier_image")}</p>}
          </div>
        )}
        {heldBus && (
          <p role="alert" className="text-red">
            {heldBusText(heldBus, t)}
          </p>
        )}
        {refused.length > 0 && (
          <div role="alert" className="text-red">
            <p>{t("config_read.handover_refused")}</p>
            <ul className="list-disc pl-6 font-mono text-sm">
              {refused.map((value) => (
                <li key={value}>{value}</li>
              ))}
            </ul>
          </div>
        )}
        {changed && (
          <div role="status" aria-label={t("config_read.handover_notes")} className="flex flex-col gap-2">
            <p>{t("config_read.handover_notes")}</p>
            <ul className="list-disc pl-6 text-sm">
              {changed.notes.map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
            <div className="flex gap-3">
              <Button variant="secondary" onClick={() => setChanged(undefined)}>
                {t("common.button.cancel")}
              </Button>
              <Button variant="primary" onClick={() => handOver(changed.project)}>
                {t("common.button.continue")}
              </Button>
            </div>
          </div>
        )}
      </div>
      <hr className="border-gray" />
      {image && (
        <div className="flex flex-col gap-4">
          <Table label="header" columns={headerColumns} rows={[headerRow(image)]} />
          <Table label="settings" columns={settingsColumns} rows={[settingsRow(image)]} />
          <CollapsibleSection title={t("config_read.nq8_config_table")}>
            <Table label={t("config_read.nq8_config_table")} columns={comlistColumns} rows={image.comlistStructures.map(comlistRow)} />
          </CollapsibleSection>
          <CollapsibleSection title={t("config_read.logic_table")}>
            <Table label={t("config_read.logic_table")} columns={logicColumns} rows={logicRows(image.logicTrees)} hidden={["Raw"]} />
          </CollapsibleSection>
          <CollapsibleSection title={t("config_read.logic_code")}>
            <pre aria-label={t("config_read.logic_code")} className="overflow-auto rounded bg-gray p-3 text-sm">
              {logicCode(image.logicTrees[0])}
            </pre>
          </CollapsibleSection>
        </div>
      )}
    </div>
  );
}
