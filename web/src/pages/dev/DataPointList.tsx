import { useRef, useState, type CSSProperties, type ReactNode } from "react";
import type { DataPoint, ModuleDefinition } from "../../catalogue/dataPoint";
import { moduleDefinitionSchema } from "../../catalogue/moduleDefinitionSchema";
import { formatHexWords } from "../../cfg/hexWords";
import { CollapsibleSection, FileOpenButton } from "../../kit";
import { cx } from "../../kit/cx";

// A developer page: its texts are not translated.

const paramsPerBlock = 16;
const columnsPerParam = 16;

// Each load is counted: loading the same file again is a new load with an
// empty selection.
type Loaded =
  | { state: "none" }
  | { state: "shown"; raw: unknown; definition: ModuleDefinition; load: number }
  | { state: "failed"; raw: unknown };

type Entry = [name: string, dataPoint: DataPoint];

const firstParam = (dataPoint: DataPoint) => dataPoint.param.param;

/** The columns a data point takes within its parameter's 16, bit 15 leftmost: [first, count]. */
function bitColumns(dataPoint: DataPoint): [number, number] {
  const location = dataPoint.param;
  switch (location.type) {
    case "bit":
      return [15 - location.bit, 1];
    case "partialParam":
      return [15 - (location.bit + location.bitLength - 1), location.bitLength];
    case "fullParam":
      return [0, columnsPerParam];
    case "multiParam":
      return [0, columnsPerParam * Math.max(1, location.paramLength)];
  }
}

function DataPointCell({
  name,
  dataPoint,
  selected,
  onToggle,
  style,
}: {
  name: string;
  dataPoint: DataPoint;
  selected: boolean;
  onToggle: () => void;
  style: CSSProperties;
}) {
  return (
    <button
      type="button"
      title={name}
      aria-pressed={selected}
      onClick={onToggle}
      style={style}
      className={cx(
        "h-5 min-w-0 cursor-pointer overflow-hidden rounded-sm border px-0.5 text-left text-[10px] leading-4 text-ellipsis whitespace-nowrap text-gray-dark",
        // Amber for what the bus may write, green for what it may only read.
        dataPoint.zelkWritable ? "bg-[#ffb300]" : "bg-[#43a047]",
        selected ? "border-white" : "border-transparent",
      )}
    >
      {name}
    </button>
  );
}

function BlockStrip({ start, entries, selected, toggle }: { start: number; entries: Entry[]; selected: ReadonlySet<string>; toggle: (name: string) => void }) {
  const totalColumns = paramsPerBlock * columnsPerParam;
  return (
    <div
      className="grid gap-px"
      style={{ gridTemplateColumns: `repeat(${totalColumns}, minmax(0, 1fr))`, gridAutoFlow: "row dense" }}
    >
      {Array.from({ length: paramsPerBlock }, (_, i) => (
        <span
          key={`label-${i}`}
          className="border-l border-moon-thin pl-0.5 font-mono text-[10px] text-moon"
          style={{ gridColumn: `${i * columnsPerParam + 1} / span ${columnsPerParam}`, gridRow: 1 }}
        >
          {formatHexWords(start + i, "")}
        </span>
      ))}
      {entries.map(([name, dataPoint]) => {
        const [column, count] = bitColumns(dataPoint);
        const first = (firstParam(dataPoint) - start) * columnsPerParam + column;
        const span = Math.min(count, totalColumns - first);
        return (
          <DataPointCell
            key={name}
            name={name}
            dataPoint={dataPoint}
            selected={selected.has(name)}
            onToggle={() => toggle(name)}
            style={{ gridColumn: `${first + 1} / span ${span}` }}
          />
        );
      })}
    </div>
  );
}

function ParamDetails({ param, entries, selected, toggle }: { param: number; entries: Entry[]; selected: ReadonlySet<string>; toggle: (name: string) => void }) {
  return (
    <div className="flex flex-col gap-1 py-1">
      <div className="font-mono text-xs">{formatHexWords(param)}</div>
      <div className="grid gap-px" style={{ gridTemplateColumns: `repeat(${columnsPerParam}, minmax(0, 1fr))`, gridAutoFlow: "row dense" }}>
        {Array.from({ length: columnsPerParam }, (_, i) => (
          <span key={`bit-${i}`} className="text-center font-mono text-[10px] text-moon" style={{ gridColumn: i + 1, gridRow: 1 }}>
            {15 - i}
          </span>
        ))}
        {entries.map(([name, dataPoint]) => {
          const [column, count] = bitColumns(dataPoint);
          return (
            <DataPointCell
              key={name}
              name={name}
              dataPoint={dataPoint}
              selected={selected.has(name)}
              onToggle={() => toggle(name)}
              style={{ gridColumn: `${column + 1} / span ${Math.min(count, columnsPerParam - column)}` }}
            />
          );
        })}
      </div>
      {entries
        .filter(([name]) => selected.has(name))
        .map(([name, dataPoint]) => {
          const { param: _param, ...fields } = dataPoint;
          return (
            <div key={name} className="rounded bg-gray-dark p-2 text-xs" data-testid={`fields-${name}`}>
              <div className="font-bold">{name}</div>
              {Object.entries(fields).map(([field, value]) => (
                <div key={field} className="font-mono">
                  {field}: {JSON.stringify(value)}
                </div>
              ))}
            </div>
          );
        })}
    </div>
  );
}

/** A disclosure whose openness follows the selection; closing it is deselecting. */
function ParamsSection({ open, onClose, children }: { open: boolean; onClose: () => void; children: ReactNode }) {
  return (
    <details
      open={open}
      onToggle={(event) => {
        if (!event.currentTarget.open && open) onClose();
      }}
    >
      <summary className="cursor-pointer text-xs select-none">Params</summary>
      {open && children}
    </details>
  );
}

function ParameterMap({ definition }: { definition: ModuleDefinition }) {
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const toggle = (name: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (!next.delete(name)) next.add(name);
      return next;
    });
  const entries = Object.entries(definition.dataPoints);
  const blocks = [...new Set(entries.map(([, dataPoint]) => Math.floor(firstParam(dataPoint) / paramsPerBlock) * paramsPerBlock))].sort(
    (a, b) => a - b,
  );
  return (
    <div className="flex flex-col gap-3">
      {blocks.map((start) => {
        const inBlock = entries.filter(([, dataPoint]) => Math.floor(firstParam(dataPoint) / paramsPerBlock) * paramsPerBlock === start);
        const params = [...new Set(inBlock.map(([, dataPoint]) => firstParam(dataPoint)))].sort((a, b) => a - b);
        const open = inBlock.some(([name]) => selected.has(name));
        return (
          <section key={start} data-testid={`block-${formatHexWords(start)}`} className="flex flex-col gap-1">
            <div className="flex items-start gap-2">
              <span className="w-12 shrink-0 font-mono text-xs">{formatHexWords(start)}</span>
              <div className="min-w-0 flex-1">
                <BlockStrip start={start} entries={inBlock} selected={selected} toggle={toggle} />
              </div>
            </div>
            <div className="pl-14">
              <ParamsSection
                open={open}
                onClose={() =>
                  setSelected((current) => new Set([...current].filter((name) => !inBlock.some(([n]) => n === name))))
                }
              >
                {params.map((param) => (
                  <ParamDetails
                    key={param}
                    param={param}
                    entries={inBlock.filter(([, dataPoint]) => firstParam(dataPoint) === param)}
                    selected={selected}
                    toggle={toggle}
                  />
                ))}
              </ParamsSection>
            </div>
          </section>
        );
      })}
    </div>
  );
}

/** The parameter map of a module-definition file. */
export function DataPointList() {
  const [loaded, setLoaded] = useState<Loaded>({ state: "none" });
  const loads = useRef(0);

  const open = async (file: File) => {
    let raw: unknown;
    try {
      raw = JSON.parse(await file.text());
    } catch {
      return;
    }
    const checked = moduleDefinitionSchema.safeParse(raw);
    if (checked.success) {
      setLoaded({ state: "shown", raw, definition: checked.data, load: ++loads.current });
    } else {
      console.error("Module definition does not match the format", checked.error);
      setLoaded({ state: "failed", raw });
    }
  };

  return (
    <div className="flex flex-col gap-4 p-4">
      <div>
        <FileOpenButton variant="primary" accept=".json" onOpen={(file) => void open(file)}>
          Select module definition
        </FileOpenButton>
      </div>
      {loaded.state !== "none" && (
        <CollapsibleSection title="JSON">
          <pre className="overflow-auto rounded bg-gray-dark p-2 font-mono text-xs">{JSON.stringify(loaded.raw, null, 2)}</pre>
        </CollapsibleSection>
      )}
      {loaded.state === "shown" && <ParameterMap key={loaded.load} definition={loaded.definition} />}
    </div>
  );
}
