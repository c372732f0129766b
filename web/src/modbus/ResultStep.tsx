import { useState } from "react";
import "./modbus.css";
import { cx } from "../kit/cx";
import { useTranslation } from "react-i18next";
import type { DataPoint } from "../catalogue/dataPoint";
import { getDataPoint } from "../catalogue/dataPointLookups";
import { RichText } from "../i18n/RichText";
import { AddressPicker, Button, Card, Checkbox, FormCard, Icons, LargeTooltip, NumberPicker, Select, Tooltip, Radio } from "../kit";
import { modbusAddressing, type BusAddress, type Missing, type ModbusMode, type RowAddressing } from "./addressing";
import {
  deviceCategories,
  fireCellDataPoint,
  isDamperDevice,
  isFireCellValue,
  maxFireCell,
  sortKey,
  type Category,
  type CentralUnit,
  type ModbusDevice,
} from "./categories";
import { DocumentationLinks } from "./DocumentationLinks";
import { BaseHelp, StatusHelp } from "./HelpDialogs";
import { openOutside, supportPage } from "./links";
import { useModbusBaseContext } from "./ModbusBaseContext";
import { deviceName, valueDescription, valueName } from "./texts";

type AddressFormat = "decimal" | "hex";
type BitFormat = "mask" | "0to15" | "1to16";

const missingText: Record<Missing, string> = {
  fireCells: "modbus_helper.error.firecells_missing",
  notCoil: "modbus_helper.error.cant_read_as_coil",
  zelkAddress: "modbus_helper.error.zelk_address_missing",
  modbusBase: "modbus_helper.error.modbus_base_missing",
};

const fireCellChoices = Array.from({ length: maxFireCell }, (_, i) => i + 1);

interface Row {
  key: string;
  name: string;
  fireCell?: number;
  dataPoint: DataPoint | undefined;
  writable: boolean;
  isBool: boolean;
}

function categoryRows(category: { category: Category; names: string[] }, device: ModbusDevice, fireCells: number[]): Row[] {
  return category.names.flatMap((name): Row[] => {
    if (isFireCellValue(name)) {
      const writable = fireCellDataPoint(name, 1).zelkWritable;
      if (fireCells.length === 0) return [{ key: name, name, dataPoint: undefined, writable, isBool: true }];
      return fireCells.map((cell) => ({ key: `${name}/${cell}`, name, fireCell: cell, dataPoint: fireCellDataPoint(name, cell), writable, isBool: true }));
    }
    const dataPoint = getDataPoint(device, name);
    return [{ key: name, name, dataPoint, writable: dataPoint.zelkWritable, isBool: dataPoint.type === "bool" }];
  });
}

function Mark({ text, tip }: { text: string; tip: string }) {
  return (
    <Tooltip inline content={tip}>
      <span className="cursor-help text-red">{text}</span>
    </Tooltip>
  );
}

export function ResultStep({
  central,
  device,
  onBack,
  onRestart,
}: {
  central: CentralUnit;
  device: ModbusDevice;
  onBack: () => void;
  onRestart: () => void;
}) {
  const { t } = useTranslation();
  const { base, setBase } = useModbusBaseContext();
  const [address, setAddress] = useState<BusAddress>(device === "NQ8" ? { group: 0, station: 60 } : {});
  const [fireCells, setFireCells] = useState<number[]>([]);
  const [addressFormat, setAddressFormat] = useState<AddressFormat>("decimal");
  const [bitFormat, setBitFormat] = useState<BitFormat>("0to15");
  const cachedChoice = central === "NQ8" && isDamperDevice(device);
  const [cachedStatus, setCachedStatus] = useState(cachedChoice);
  const [modes, setModes] = useState<Partial<Record<Category, ModbusMode>>>({});
  const [sorted, setSorted] = useState<Partial<Record<Category, boolean>>>({});
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [help, setHelp] = useState<"base" | "status" | undefined>(undefined);
  const addressComplete = address.group !== undefined && address.station !== undefined;

  const hide = (keys: string[], hiddenNow: boolean) =>
    setHidden((old) => {
      const next = new Set(old);
      for (const key of keys) {
        if (hiddenNow) next.add(key);
        else next.delete(key);
      }
      return next;
    });

  const addressCell = (row: RowAddressing) => {
    if (!Array.isArray(row.addresses)) return <Mark text="?" tip={t(missingText[row.addresses])} />;
    if (addressFormat === "decimal") return row.addresses.join(", ");
    return (
      <>
        <Mark text="$" tip={t("modbus_helper.bit.hexadecimal_value")} />
        {row.addresses.map((a) => a.toString(16).toUpperCase()).join(", ")}
      </>
    );
  };
  const bitCell = (row: RowAddressing) => {
    if (row.bit === "fullRegister") return <Mark text="n/a" tip={t("modbus_helper.value_full_registry")} />;
    if (row.bit === "coilBits") return <Mark text="n/a" tip={t("modbus_helper.coil_individual_bits")} />;
    if (row.bit === "fireCells") return <Mark text="?" tip={t("modbus_helper.error.firecells_missing")} />;
    if (bitFormat === "mask") return `$${(1 << row.bit).toString(16).toUpperCase().padStart(4, "0")}`;
    return String(bitFormat === "0to15" ? row.bit : row.bit + 1);
  };

  const sections = deviceCategories(central, device).map((category) => {
    let rows = categoryRows(category, device, fireCells);
    const wholeOnly = rows.every((row) => row.dataPoint?.param.type === "fullParam");
    const mode = wholeOnly ? "register" : (modes[category.category] ?? "register");
    const sortable = category.category === "statusBits" || device === "W38";
    if (sortable && sorted[category.category]) rows = [...rows].sort((a, b) => (a.dataPoint && b.dataPoint ? sortKey(a.dataPoint) - sortKey(b.dataPoint) : 0));
    const shownRows = rows.filter((row) => !hidden.has(row.key));
    const hiddenCount = rows.length - shownRows.length;
    const silentInfo = central === "NQ8" && isDamperDevice(device) && category.category === "statusBits" && cachedStatus && shownRows.length > 0;
    return (
      <tbody key={category.category} data-testid={`modbus-category-${category.category}`}>
        <tr className="bg-gray">
          <th colSpan={6} className="px-2 py-1 text-left">
            <div className="flex flex-wrap items-center gap-3">
              <span className="font-bold">{t(`modbus_helper.category_displayname.${category.category}`)}</span>
              <Button variant="secondary" onClick={() => hide(rows.map((r) => r.key), hiddenCount === 0)}>
                {t(hiddenCount === 0 ? "common.visualization.hide_group" : "common.visualization.show_group")}
              </Button>
              {wholeOnly ? (
                <Tooltip inline content={t("modbus_helper.register_read_written_function_3_6")}>
                  <span>{t("modbus_helper.register")}</span>
                </Tooltip>
              ) : (
                <Tooltip inline content={t("modbus_helper.register_coil_options.description")}>
                  <Select<ModbusMode>
                    compact
                    value={mode}
                    onChange={(value) => setModes((old) => ({ ...old, [category.category]: value }))}
                    options={[
                      { value: "register", label: t("modbus_helper.register_coil_options.register_function_3_6") },
                      { value: "coil", label: t("modbus_helper.register_coil_options.coil_function_1_5") },
                    ]}
                  />
                </Tooltip>
              )}
              {sortable && (
                <Tooltip inline content={t("modbus_helper.sorting_description")}>
                  <Checkbox
                    checked={!!sorted[category.category]}
                    onChange={(event) => setSorted((old) => ({ ...old, [category.category]: event.target.checked }))}
                  >
                    {t("modbus_helper.sort")}
                  </Checkbox>
                </Tooltip>
              )}
            </div>
          </th>
        </tr>
        {silentInfo && (
          <tr>
            <td colSpan={6} className="px-2 py-1 text-sm">
              {"ℹ️ "}
              {t("modbus_helper.zk_vorqan_status_bits_silent_info")}
            </td>
          </tr>
        )}
        {shownRows.map((row) => {
          const addressing = modbusAddressing({
            dataPoint: row.dataPoint,
            writable: row.writable,
            isBool: row.isBool,
            mode,
            cachedStatus: cachedStatus && cachedChoice && category.category === "statusBits",
            address,
            base,
          });
          const description = valueDescription(t, row.name);
          const name = <span>{valueName(t, row.name, row.fireCell)}</span>;
          return (
            <tr key={row.key} className={cx("border-t border-gray", row.fireCell !== undefined && "modbus-row-grow")} data-testid="modbus-row">
              <td className="w-8 px-1">
                <Tooltip inline content={t("common.visualization.hide_value")}>
                  <button type="button" aria-label={t("common.visualization.hide_value")} onClick={() => hide([row.key], true)}>
                    <Icons.Hide width={16} height={16} />
                  </button>
                </Tooltip>
              </td>
              <td className="px-2">{description ? <LargeTooltip content={description}>{name}</LargeTooltip> : name}</td>
              <td className="px-2">
                {typeof addressing.slave === "number" ? addressing.slave : <Mark text="?" tip={t(missingText.zelkAddress)} />}
              </td>
              <td className="px-2">{addressCell(addressing)}</td>
              <td className="px-2">{bitCell(addressing)}</td>
              <td className="px-2 whitespace-nowrap">
                {addressing.readCode && (
                  <Tooltip inline content={t("modbus_helper.value_readable", { readCode: addressing.readCode })}>
                    <span className="mr-1 rounded bg-zelk px-1 text-xs font-bold text-gray-dark">R</span>
                  </Tooltip>
                )}
                {addressing.writeCode && (
                  <Tooltip inline content={t("modbus_helper.value_writable", { writeCode: addressing.writeCode })}>
                    <span className="rounded bg-red px-1 text-xs font-bold text-gray-dark">W</span>
                  </Tooltip>
                )}
              </td>
            </tr>
          );
        })}
        {hiddenCount > 0 && (
          <tr>
            <td colSpan={6} className="px-2 py-1">
              <Tooltip inline content={t("common.visualization.show_hidden")}>
                <Button variant="secondary" onClick={() => hide(rows.map((r) => r.key), false)}>
                  {t(hiddenCount === 1 ? "common.visualization.hidden_value" : "common.visualization.hidden_values", { value: hiddenCount })}
                </Button>
              </Tooltip>
            </td>
          </tr>
        )}
      </tbody>
    );
  });

  return (
    <section className="flex flex-wrap gap-6" data-testid="modbus-step-result">
      {/* In a narrow window the table scrolls sideways instead of running under the column beside it. */}
      <div className="min-w-0 flex-1 overflow-x-auto" data-testid="modbus-table-area">
        <table className="w-full border-collapse text-sm" data-testid="modbus-table">
          <caption className="mb-2 text-left text-lg">
            <RichText i18nKey="modbus_helper.modbus_values" values={{ module: deviceName(device), central: deviceName(central) }} />
          </caption>
          <thead>
            <tr className="text-left">
              <th />
              <th className="px-2">
                <Tooltip inline content={t("modbus_helper.value_description")}>
                  {t("modbus_helper.header.value")}
                </Tooltip>
              </th>
              <th className="px-2">
                <Tooltip inline content={t("modbus_helper.slave_description")}>
                  {t("modbus_helper.header.slave")}
                </Tooltip>
              </th>
              <th className="px-2">
                <Tooltip inline content={t("modbus_helper.address_description")}>
                  <Select<AddressFormat>
                    compact
                    value={addressFormat}
                    onChange={setAddressFormat}
                    options={[
                      { value: "decimal", label: t("modbus_helper.address.decimal") },
                      { value: "hex", label: t("modbus_helper.address.hex") },
                    ]}
                  />
                </Tooltip>
                <span className="sr-only">{t(addressFormat === "decimal" ? "modbus_helper.header.address_decimal" : "modbus_helper.header.address_hex")}</span>
              </th>
              <th className="px-2">
                <Tooltip inline content={t("modbus_helper.bit.format")}>
                  <Select<BitFormat>
                    compact
                    value={bitFormat}
                    onChange={setBitFormat}
                    options={[
                      { value: "mask", label: t("modbus_helper.bit.mask") },
                      { value: "0to15", label: t("modbus_helper.bit.0_to_15") },
                      { value: "1to16", label: t("modbus_helper.bit.1_to_16") },
                    ]}
                  />
                </Tooltip>
              </th>
              <th />
            </tr>
          </thead>
          {sections}
        </table>
        <Referral device={device} />
      </div>
      <aside className="flex w-80 shrink-0 flex-col gap-4">
        <div className="flex gap-2">
          <Button variant="secondary" onClick={onBack}>
            {t("common.button.back")}
          </Button>
          <Button variant="secondary" onClick={onRestart}>
            {t("common.button.restart")}
          </Button>
        </div>
        <Card className="flex flex-col gap-3">
          {device === "NQ8" ? (
            <label className="flex flex-col gap-1">
              <span>{t("component.firecell.multiple")}</span>
              <NumberPicker id="modbus-fire-cells" mode="ranges" options={fireCellChoices} value={fireCells} onSelect={setFireCells} />
            </label>
          ) : (
            <Tooltip enabled={!addressComplete} placement="left" content={<RichText i18nKey="modbus_helper.zelk_address_description" />}>
              <AddressPicker id="modbus-address" label={t("modbus_helper.zelk_address_value")} value={address} onChange={setAddress} />
            </Tooltip>
          )}
          <div className={base === undefined ? "rounded outline outline-red" : undefined}>
            <Tooltip
              enabled={addressComplete && base === undefined}
              placement="left"
              content={<RichText i18nKey="modbus_helper.modbus_description" />}
            >
              <div className="flex flex-col">
                <span>{t("modbus_helper.modbus_base")}</span>
                <Radio name="modbus-base" checked={base === "0"} onChange={() => setBase("0")}>
                  {t("modbus_helper.base_0")}
                </Radio>
                <Radio name="modbus-base" checked={base === "1"} onChange={() => setBase("1")}>
                  {t("modbus_helper.base_1")}
                </Radio>
              </div>
            </Tooltip>
          </div>
          <Button variant="secondary" onClick={() => setHelp("base")}>
            {t("modbus_helper.modbus_option")}
          </Button>
          {cachedChoice && (
            <div className="flex flex-col">
              <span>{t("modbus_helper.module.read_status")}</span>
              <Radio name="modbus-status" checked={cachedStatus} onChange={() => setCachedStatus(true)}>
                {`${deviceName("NQ8")} (${t("modbus_helper.recommended")})`}
              </Radio>
              <Radio name="modbus-status" checked={!cachedStatus} onChange={() => setCachedStatus(false)}>
                {t("modbus_helper.module.value")}
              </Radio>
              <Button variant="secondary" onClick={() => setHelp("status")}>
                {t("modbus_helper.modbus_option")}
              </Button>
            </div>
          )}
        </Card>
        {central === "NW7" && (
          <FormCard title={t("modbus_helper.nw7_tips.title")}>
            <p>{t("modbus_helper.nw7_tips.intro")}</p>
            <ol className="list-decimal pl-5">
              <li>{t("modbus_helper.nw7_tips.step1")}</li>
              <li>{t("modbus_helper.nw7_tips.step2")}</li>
            </ol>
            <p>{t("modbus_helper.nw7_tips.loop_description")}</p>
          </FormCard>
        )}
        <CheatSheet />
        <div className="2xl:hidden">
          <DocumentationLinks />
        </div>
      </aside>
      <BaseHelp open={help === "base"} onClose={() => setHelp(undefined)} onChoose={setBase} />
      <StatusHelp open={help === "status"} onClose={() => setHelp(undefined)} onChoose={setCachedStatus} />
    </section>
  );
}

function Referral({ device }: { device: ModbusDevice }) {
  const { t } = useTranslation();
  const [key, program] =
    device === "NQ8"
      ? ["modbus_helper.referral_zk_vorqan", "ZELK Zazir Irurud"]
      : isDamperDevice(device)
        ? ["modbus_helper.referral_watchdog", "ZELK Rivod Aderare"]
        : ["modbus_helper.referral_input_output", "ZELK Rivod Aderare"];
  return (
    <p className="mt-4 text-sm whitespace-pre-line">
      {t(key)}{" "}
      <a
        href={supportPage}
        className="text-zelk underline"
        onClick={(event) => {
          event.preventDefault();
          openOutside(supportPage);
        }}
      >
        {program}
      </a>
    </p>
  );
}

const cheatSheet: { heading: string; rows: [string, string][] }[] = [
  { heading: "default_settings", rows: [["ip_address", "192.168.0.234"], ["port", "502"]] },
  {
    heading: "function_codes",
    rows: [
      ["read_coil", "01 (hex 01)"],
      ["read_register", "03 (hex 03)"],
      ["write_coil", "05 (hex 05)"],
      ["write_register", "06 (hex 06)"],
      ["write_multiple_coils", "15 (hex 0F)"],
      ["write_multiple_registers", "16 (hex 10)"],
    ],
  },
  {
    heading: "error_codes",
    rows: [
      ["module_not_responding", "11 (hex 0B)"],
      ["invalid_function", "01 (hex 01)"],
      ["invalid_address", "02 (hex 02)"],
      ["invalid_value", "03 (hex 03)"],
    ],
  },
];

function CheatSheet() {
  const { t } = useTranslation();
  return (
    <Card className="flex flex-col gap-3">
      {cheatSheet.map(({ heading, rows }) => (
        <div key={heading}>
          <h3 className="font-bold">{t(`modbus_helper.cheat_sheet.${heading}`)}</h3>
          <table className="w-full text-sm">
            <tbody>
              {rows.map(([key, value]) => (
                <tr key={key}>
                  <td>{t(`modbus_helper.cheat_sheet.${key}`)}</td>
                  <td className="text-right font-mono">{value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ))}
    </Card>
  );
}
