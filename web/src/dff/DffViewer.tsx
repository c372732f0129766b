import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { DffNode } from "./DffNode";
import { formAreaSize } from "./formArea";
import { appendLog, type LogEntry } from "./log";
import { LoggerContext } from "./LoggerContext";
import { LogView } from "./LogView";
import { checkTree, type FormNode } from "./tree";
import { ViewerLogContext } from "./ViewerLogContext";

// The viewer of one form. The tree is checked once; a new form needs a new
// viewer.
export function DffViewer({ dffJson }: { dffJson: unknown }) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const log = useCallback((message: string) => setEntries((old) => appendLog(old, { time: new Date(), message })), []);
  const [tree, setTree] = useState<FormNode | undefined>(undefined);
  const [logOpen, setLogOpen] = useState(false);
  const form = useRef(dffJson);
  const checked = useRef(false);
  // Checked before the first paint, so no frame shows the loading text.
  useLayoutEffect(() => {
    if (checked.current) return;
    checked.current = true;
    setTree(checkTree(form.current, log));
  }, [log]);
  const openLog = useCallback(() => setLogOpen(true), []);

  return (
    <LoggerContext.Provider value={log}>
      <ViewerLogContext.Provider value={{ entries, openLog }}>
        <div data-testid="dff-viewer" className="relative inline-block min-h-full min-w-full">
          {tree ? (
            // Hidden, not removed, while the log is open: its polling goes on.
            <div style={{ display: logOpen ? "none" : undefined, whiteSpace: "pre", userSelect: "none" }}>
              {tree.type === "TZELKForm" ? <DffNode node={tree} /> : <FailedRoot node={tree} />}
            </div>
          ) : (
            <div className="p-2">{t("web_dff.loading")}...</div>
          )}
          {logOpen && <LogView entries={entries} onClose={() => setLogOpen(false)} />}
        </div>
      </ViewerLogContext.Provider>
    </LoggerContext.Provider>
  );
}

// A root that failed its check is drawn as a placeholder of the form's size
// at 0,0, without a parameter strip.
function FailedRoot({ node }: { node: FormNode }) {
  // Made once: the drawn node is what its control's look is kept by.
  const [placed] = useState(() => {
    const size = formAreaSize(node.props);
    return { size, node: { ...node, props: { ...node.props, Left: 0, Top: 0, Align: undefined, Width: size.width, Height: size.height } } };
  });
  return (
    <div style={{ position: "relative", width: placed.size.width, height: placed.size.height }}>
      <DffNode node={placed.node} />
    </div>
  );
}
