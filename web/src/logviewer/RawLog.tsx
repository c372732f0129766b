import { useTranslation } from "react-i18next";
import { formatHexWords } from "../cfg/hexWords";
import { formatDateTime, unpackDateTime } from "./packedDateTime";
import type { LogSnapshot, Word } from "./ringBuffer";

const hex = (word: Word) => (word === undefined ? "?" : formatHexWords(word));
const sources = ["system", "zelk", "plc"];
const resources: Record<number, string> = { 1: "eeprom", 2: "ram", 3: "platform" };
const named = (names: Record<number, string> | string[], value: Word) =>
  value === undefined ? "?" : `${(names as Record<number, string>)[value] ?? "?"} (${value})`;

function Table({ heads, rows }: { heads: string[]; rows: string[][] }) {
  return (
    <table className="border-collapse font-mono text-xs">
      <thead>
        <tr>
          {heads.map((h) => (
            <th key={h} className="border border-gray px-1 text-left">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((row, i) => (
          <tr key={i}>
            {row.map((cell, j) => (
              <td key={j} className="border border-gray px-1">
                {cell}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The header and every entry as read, unfiltered.
export function RawLog({ snapshot }: { snapshot: LogSnapshot }) {
  const { t } = useTranslation();
  const h = (key: string) => t(`log_viewer.raw_log.header.${key}`);
  const header = snapshot.header;
  return (
    <div className="flex flex-col gap-2" data-testid="raw-log">
      <h2 className="font-bold">{t("log_viewer.raw_log.title")}</h2>
      <Table
        heads={["version", "buffer_start_address", "buffer_size", "sequence_number", "next_address", "oldest_address", "latest_address", "reset_datetime", "wrap_counter", "command", "status"].map(h)}
        rows={[
          [
            hex(header.version),
            hex(header.bufferStartAddress),
            hex(header.bufferSize),
            hex(header.sequenceNumber),
            hex(header.nextAddress),
            hex(header.oldestAddress),
            hex(header.latestAddress),
            formatDateTime(unpackDateTime(header.resetDate, header.resetTime)),
            hex(header.wrapCounter),
            hex(header.command),
            hex(header.status),
          ],
        ]}
      />
      <Table
        heads={["address", "designator", "source", "throttled", "resource", "datetime", "sequence_number", "previous_log_item", "parameter", "new_value", "old_value"].map(h)}
        rows={snapshot.entries.map(({ address, words: w }) => [
          w ? formatHexWords(address) : "?",
          hex(w?.designator),
          named(sources, w?.source),
          w?.throttled === undefined ? "?" : String(w.throttled),
          named(resources, w?.resource),
          formatDateTime(unpackDateTime(w?.date, w?.time)),
          w?.seqnr === undefined ? "?" : String(w.seqnr),
          hex(w?.prevLogEntry),
          hex(w?.paramNr),
          hex(w?.newValue),
          hex(w?.oldValue),
        ])}
      />
    </div>
  );
}
