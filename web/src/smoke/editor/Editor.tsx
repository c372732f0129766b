import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { fireCellsInUse } from "../project/modules";
import { isSupportedDamperProduct, type Project, type ProjectModule, type SupportedProductId } from "../project/project";
import { useProjectContext } from "../ProjectContext";
import { removeModule } from "./editing";
import { ModuleTable, type EditorTab } from "./ModuleTable";
import { SidePanel } from "./SidePanel";
import { errorControlId, ValidationContext, type ValidationError } from "./validation";

const scrollDelayMs = 100;
const highlightMs = 3000;

function scrollToModule(id: string) {
  setTimeout(() => document.querySelector(`[data-module-id="${id}"]`)?.scrollIntoView?.({ behavior: "smooth", block: "nearest" }), scrollDelayMs);
}

/** The first fire cell of an I/O connection that no damper module names. */
function unnamedFireCell(project: Project, controlId: string): number | undefined {
  const inUse = new Set(fireCellsInUse(project).map(({ id }) => id));
  for (const module of project.modules) {
    if (module.type === "Damper") continue;
    const connection = module.connections.find((c) => `${c.id}-firecells` === controlId);
    if (connection) return connection.associatedFirecellIds.find((id) => !inUse.has(id));
  }
  return undefined;
}

export interface EditorProps {
  validationError?: ValidationError;
  allowUnreleased?: boolean;
}

/** The view in which the user places, names and removes modules and sets the project up. */
export function Editor({ validationError, allowUnreleased = false }: EditorProps) {
  const { t } = useTranslation();
  const { project, setProject } = useProjectContext();
  const [tab, setTab] = useState<EditorTab>("All");
  const [panelOpen, setPanelOpen] = useState(true);
  const [highlighted, setHighlighted] = useState<ReadonlySet<string>>(new Set());
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const highlight = (ids: string[]) => {
    setHighlighted((current) => new Set([...current, ...ids]));
    timers.current.push(
      setTimeout(() => setHighlighted((current) => new Set([...current].filter((id) => !ids.includes(id)))), highlightMs),
    );
    if (ids.length > 0) scrollToModule(ids[ids.length - 1]);
  };

  const controlId = validationError === undefined ? undefined : errorControlId(validationError);
  const errorText = useMemo(() => {
    if (validationError === undefined || controlId === undefined) return undefined;
    const key = /^(smoke_configurator|component|common)\./.test(validationError.messageKey)
      ? validationError.messageKey
      : `smoke_configurator.${validationError.messageKey}`;
    const firecell = key.endsWith("invalid_io_firecell") ? unnamedFireCell(project, controlId) : undefined;
    return t(key, firecell === undefined ? undefined : { firecell });
  }, [validationError, controlId, project, t]);

  useEffect(() => {
    if (validationError === undefined || controlId === undefined) return;
    setTab("All");
    const timer = setTimeout(() => document.getElementById(controlId)?.scrollIntoView?.({ behavior: "smooth", block: "center" }), 0);
    return () => clearTimeout(timer);
  }, [validationError, controlId]);

  const onAdd = (next: Project, product: SupportedProductId, added: string[]) => {
    const damper = isSupportedDamperProduct(product);
    if ((tab === "Damper" && !damper) || (tab === "IO" && damper)) setTab("All");
    setProject(next);
    highlight(added);
  };

  const onRemove = (module: ProjectModule, removeButton: HTMLButtonElement) => {
    const kind = removeButton.dataset.removeKind;
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(`[data-remove-kind="${kind}"]`)];
    const index = buttons.indexOf(removeButton);
    (buttons[index + 1] ?? buttons[index - 1])?.focus();
    setProject(removeModule(project, module.id));
  };

  const settingsError = validationError?.kind === "ProjectSettings";
  return (
    <ValidationContext.Provider value={controlId !== undefined && errorText !== undefined ? { controlId, text: errorText } : undefined}>
      <div className="flex h-full min-h-0">
        <SidePanel open={panelOpen} forcedOpen={settingsError} onToggle={() => setPanelOpen(!panelOpen)} />
        <ModuleTable
          project={project}
          tab={validationError ? "All" : tab}
          onTab={setTab}
          tabsDisabled={validationError !== undefined}
          allowUnreleased={allowUnreleased}
          highlighted={highlighted}
          onAdd={onAdd}
          onAddressChanged={(id) => highlight([id])}
          onRemove={onRemove}
        />
      </div>
    </ValidationContext.Provider>
  );
}
