import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { useShallow } from "zustand/react/shallow";
import { zelkAddrToString, type ModuleInfo } from "../../api";
import { deviceDisplayName } from "../../catalogue/products";
import type { Translate } from "../../catalogue/translate";
import { useConnection } from "../../connection/ZelkConnectionContext";
import { fieldValue } from "./agentFields";
import { useManagerStore } from "./managerStore";
import { useRenderProbe } from "./renderProbe";

export const managerColumns = ["addr", "product", "watchdog", "moduleId", "centralId", "serialNr", "fwVer"] as const;
export type ManagerColumn = (typeof managerColumns)[number];
export type ColumnWidth = "auto" | number;

// Fixed: the agent reports nothing for the other five.
const visibleColumns: readonly ManagerColumn[] = managerColumns.filter((c) => c === "addr" || c === "product");
export const minColumnWidth = 50;

const unknown = "?";

function useModuleField<T>(address: string, read: (module: ModuleInfo) => T): T | undefined {
  return useManagerStore((state) => {
    const module = state.byAddress.get(address);
    return module === undefined ? undefined : read(module);
  });
}

function CellText({ part, text }: { part: string; text: string }) {
  useRenderProbe(part);
  return <div className="truncate px-3 py-1">{text}</div>;
}

function ProductCell({ address }: { address: string }) {
  const { t } = useTranslation();
  const name = useModuleField(address, (m) =>
    deviceDisplayName(t as Translate, fieldValue(m.deviceType), fieldValue(m.variant), fieldValue(m.option)),
  );
  return <CellText part={`cell:${address}:product`} text={name ?? unknown} />;
}

function ValueCell({ address, column }: { address: string; column: "serialNr" | "fwVer" }) {
  const value = useModuleField(address, (m) => fieldValue<string | number>(m[column]));
  return <CellText part={`cell:${address}:${column}`} text={value === undefined ? unknown : String(value)} />;
}

function Cell({ address, column }: { address: string; column: ManagerColumn }) {
  switch (column) {
    case "addr":
      return <CellText part={`cell:${address}:addr`} text={address} />;
    case "product":
      return <ProductCell address={address} />;
    case "serialNr":
    case "fwVer":
      return <ValueCell address={address} column={column} />;
    default:
      // Headings without cells: the agent state carries none of these values.
      return <div />;
  }
}

const Row = memo(function Row({ address }: { address: string }) {
  useRenderProbe(`row:${address}`);
  return (
    <div role="row" className="contents">
      {visibleColumns.map((column) => (
        <Cell key={column} address={address} column={column} />
      ))}
      <div />
    </div>
  );
});

function Heading({
  column,
  onWidth,
}: {
  column: ManagerColumn;
  onWidth: (width: ColumnWidth) => void;
}) {
  const { t } = useTranslation();
  const heading = useRef<HTMLDivElement>(null);
  const drag = useRef<{ width: number; x: number } | null>(null);

  const setCursor = (width: number) => {
    document.documentElement.style.cursor = width > minColumnWidth ? "ew-resize" : "e-resize";
  };
  const start = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const width = heading.current?.getBoundingClientRect().width ?? 0;
    drag.current = { width, x: event.clientX };
    setCursor(width);
  };
  const move = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    const width = Math.max(minColumnWidth, drag.current.width + event.clientX - drag.current.x);
    setCursor(width);
    onWidth(width);
  };
  const end = () => {
    drag.current = null;
    document.documentElement.style.cursor = "";
  };
  useEffect(() => end, []);

  return (
    <div
      ref={heading}
      role="columnheader"
      className="relative truncate border-b border-moon-thin px-3 py-1 text-sm font-semibold uppercase select-none"
      onDoubleClick={() => onWidth("auto")}
    >
      {t(`manager.columns.${column}`)}
      <div
        data-testid={`resize-${column}`}
        className="absolute inset-y-0 right-0 w-1.5 cursor-ew-resize hover:bg-moon-thin"
        onPointerDown={start}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
      />
    </div>
  );
}

export function columnTrack(width: ColumnWidth): string {
  return width === "auto" ? `minmax(${minColumnWidth}px, max-content)` : `${width}px`;
}

export function ManagerGrid() {
  useRenderProbe("grid");
  const addresses = useManagerStore(useShallow((state) => state.modules.map(([addr]) => zelkAddrToString(addr))));
  const [widths, setWidths] = useState<Record<ManagerColumn, ColumnWidth>>(
    () => Object.fromEntries(managerColumns.map((c) => [c, "auto"])) as Record<ManagerColumn, ColumnWidth>,
  );
  return (
    <div
      role="grid"
      className="grid w-full text-sm"
      style={{ gridTemplateColumns: [...visibleColumns.map((c) => columnTrack(widths[c])), "1fr"].join(" ") }}
    >
      <div role="row" className="contents">
        {visibleColumns.map((column) => (
          <Heading key={column} column={column} onWidth={(width) => setWidths((all) => ({ ...all, [column]: width }))} />
        ))}
        <div className="border-b border-moon-thin" />
      </div>
      {addresses.map((address) => (
        <Row key={address} address={address} />
      ))}
    </div>
  );
}

// The modules that the bus's agent reports, silent ones left out.
export function Manager() {
  const bus = useConnection("bus", "request");
  const update = useManagerStore((state) => state.updateFromAgentState);
  useEffect(() => bus?.subscribeAgent(update), [bus, update]);
  return (
    <div className="p-6">
      <ManagerGrid />
    </div>
  );
}
