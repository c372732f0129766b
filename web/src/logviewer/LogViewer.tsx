import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkUnitConnectionProps } from "../api/connectionProps";
import { useConnection } from "../connection/ZelkConnectionContext";
import { Button, Checkbox, FormCard } from "../kit";
import { filterItems, hideAll, isShown, showAll, toggleKind, type FilterState } from "./filter";
import { describeEntry, interpretEntry, valueCells, type InterpretedEntry } from "./interpret";
import { formatDateTime, formatTime } from "./packedDateTime";
import { RawLog } from "./RawLog";
import { commandParameter } from "./ringBuffer";
import { dateCell, separatorAbove, separatorWidth } from "./table";
import { useLogReading, type LogReading } from "./useLogReading";

// The event log of one unit: the window's own, or one the user connects to.
export function LogViewer({ connection }: { connection?: ZelkUnitConnectionProps }) {
  const { t } = useTranslation();
  const unit = useConnection("unit", connection ? "allow" : "request", connection);
  const reading = useLogReading(unit);
  const [filter, setFilter] = useState<FilterState>(showAll);
  const [rawShown, setRawShown] = useState(false);
  const { snapshot, product } = reading;

  const entries = useMemo(
    () => (snapshot && product ? snapshot.entries.flatMap((entry) => interpretEntry(entry, product, t)) : []),
    [snapshot, product, t],
  );
  const activate = async () => {
    // A new reading starts whether or not the write went through.
    try {
      await unit?.setParameterBit("eeprom", commandParameter, 0, true);
    } catch (failure) {
      console.error("Failed to activate the log:", String(failure));
    }
    reading.restart();
  };

  return (
    <div className="flex h-full gap-4 p-4">
      <div className="flex w-80 shrink-0 flex-col gap-4">
        <StatusCard reading={reading} entries={entries} connected={!!unit} onActivate={() => void activate()} />
        <FormCard title={t("log_viewer.filter")}>
          <div className="flex gap-2">
            <Button variant="secondary" onClick={() => setFilter(showAll)} onDoubleClick={() => setRawShown((shown) => !shown)}>
              {t("common.visualization.show_all")}
            </Button>
            <Button variant="secondary" onClick={() => setFilter(hideAll)}>
              {t("common.visualization.hide_all")}
            </Button>
          </div>
          <div className="flex flex-col">
            {filterItems(t, entries).map((item) => (
              <Checkbox key={item.kind} checked={isShown(filter, item.kind)} onChange={() => setFilter((f) => toggleKind(f, item.kind))}>
                {`${item.label} (${item.count})`}
              </Checkbox>
            ))}
          </div>
        </FormCard>
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-4 overflow-auto">
        <LogTable entries={entries.filter((entry) => isShown(filter, entry.kind))} empty={entries.length === 0} />
        {rawShown && snapshot && <RawLog snapshot={snapshot} />}
      </div>
    </div>
  );
}

function StatusCard({
  reading,
  entries,
  connected,
  onActivate,
}: {
  reading: LogReading;
  entries: readonly InterpretedEntry[];
  connected: boolean;
  onActivate: () => void;
}) {
  const { t } = useTranslation();
  let body;
  if (reading.state === "unsupported") {
    body = <p>{t("log_viewer.module_not_supported")}</p>;
  } else if (!reading.snapshot) {
    body = <p>{t("log_viewer.not_connected")}</p>;
  } else {
    const command = reading.snapshot.header.command;
    let status;
    if (reading.state === "running") status = `${t("log_viewer.reading")}...`;
    else if (reading.error) status = reading.error;
    else if (command) status = `${t("log_viewer.done")}.`;
    else
      status = (
        <>
          {t("log_viewer.logging_not_active")}.{" "}
          <Button variant="primary" disabled={!connected} onClick={onActivate}>
            {t("log_viewer.activate_log")}
          </Button>
        </>
      );
    body = (
      <>
        <p>
          {t("log_viewer.last_log")}: {entries.length === 0 ? `${t("log_viewer.log_empty")}.` : formatDateTime(entries[0].time)}
        </p>
        <p data-testid="log-status">
          {t("log_viewer.status")}: {status}
        </p>
      </>
    );
  }
  return (
    <FormCard title={t("log_viewer.log")}>
      {body}
      <div>
        <Button variant="secondary" disabled={!connected} onClick={reading.restart}>
          {t("log_viewer.refresh_log")}
        </Button>
      </div>
    </FormCard>
  );
}

function LogTable({ entries, empty }: { entries: readonly InterpretedEntry[]; empty: boolean }) {
  const { t } = useTranslation();
  const head = "sticky top-0 z-10 bg-gray-dark px-2 py-1 text-left";
  return (
    <div>
      <table className="w-full border-collapse text-sm" data-testid="log-table">
        <thead>
          <tr>
            <th className={head}>{t("log_viewer.header.date")}</th>
            <th className={head}>{t("log_viewer.header.time")}</th>
            <th className={head}>{t("log_viewer.header.event")}</th>
            <th className={head}>{t("log_viewer.header.from")}</th>
            <th className={head}>{t("log_viewer.header.to")}</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((entry, i) => {
            const above = i > 0 ? entries[i - 1].time : undefined;
            const border = { borderTop: `${separatorWidth[separatorAbove(entry.time, above, i === 0)]}px solid var(--color-gray)` };
            const values = valueCells(t, entry);
            return (
              <tr key={i} style={border}>
                <td className="sticky top-7 px-2 align-top">{dateCell(entry.time, above)}</td>
                <td className="px-2">{entry.time ? formatTime(entry.time) : "?"}</td>
                <td className="px-2" colSpan={values ? 1 : 3}>
                  {describeEntry(t, entry)}
                </td>
                {values && (
                  <>
                    <td className="px-2">{values[0]}</td>
                    <td className="px-2">{values[1]}</td>
                  </>
                )}
              </tr>
            );
          })}
        </tbody>
      </table>
      {empty && <p className="p-2">{t("log_viewer.log_empty")}</p>}
    </div>
  );
}
