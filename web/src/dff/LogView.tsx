import { useEffect, useRef } from "react";
import { CloseButton } from "../kit";
import { formatLogEntry, type LogEntry } from "./log";

export function LogView({ entries, onClose }: { entries: readonly LogEntry[]; onClose: () => void }) {
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [entries]);
  return (
    <div data-testid="dff-log" className="absolute inset-0 flex flex-col bg-gray-dark text-moon">
      <div className="flex justify-end p-1">
        <CloseButton onClick={onClose} />
      </div>
      <div ref={list} className="flex-1 divide-y divide-gray overflow-auto px-2 font-mono text-xs">
        {entries.map((entry, i) => (
          <div key={i} className="py-1 whitespace-pre-wrap select-text">
            {formatLogEntry(entry)}
          </div>
        ))}
      </div>
    </div>
  );
}
