import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { fireCellsInUse } from "../project/modules";
import { isSupportedDamperProduct, type Project, type ProjectModule, type SupportedProductId } from "../project/project";
import { useProjectContext } from "../ProjectContext";
import { removeModule } from "./editing";
import { ModuleTable, type EditorTab } from "./ModuleTable";
import "./editor.css";
import { SidePanel } from "./SidePanel";
import { errorControlId, ValidationContext, type ValidationError } from "./validation";

const scrollDelayMs = 100;
export const appearingMs = 3000;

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
  // Each appearing module with the count of its appearances, which picks the animation's name.
  const [appearing, setAppearing] = useState<ReadonlyMap<string, number>>(new Map());
  const appearances = useRef(new Map<string, number>());
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const appear = (ids: string[]) => {
    const started = ids.map((id) => [id, (appearances.current.get(id) ?? 0) + 1] as const);
    for (const [id, count] of started) appearances.current.set(id, count);
    setAppearing((current) => new Map([...current, ...started]));
    timers.current.push(
      setTimeout(() => {
        // A module that appeared again since keeps its newer animation.
        const ended = started.filter(([id, count]) => appearances.current.get(id) === count).map(([id]) => id);
        setAppearing((current) => new Map([...current].filter(([id]) => !ended.includes(id))));
      }, appearingMs),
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
    return t(key, validationError.values ?? (firecell === undefined ? undefined : { firecell }));
  }, [validationError, controlId, project, t]);

  // The side panel holds the settings fields and the function-test button.
  const settingsError = validationError?.kind === "ProjectSettings" || validationError?.kind === "FunctionTest";
  useEffect(() => {
    if (validationError === undefined || controlId === undefined) return;
    setTab("All");
    // After the render that opened what holds the control (tab, side panel, I/O section).
    const timer = setTimeout(() => {
      const control = document.getElementById(controlId);
      if (settingsError) control?.querySelector<HTMLElement>("input, button")?.focus({ preventScroll: true });
      control?.scrollIntoView?.({ behavior: "smooth", block: "center" });
    }, 0);
    return () => clearTimeout(timer);
  }, [validationError, controlId, settingsError]);

  const onAdd = (next: Project, product: SupportedProductId, added: string[]) => {
    const damper = isSupportedDamperProduct(product);
    if ((tab === "Damper" && !damper) || (tab === "IO" && damper)) setTab("All");
    setProject(next);
    appear(added);
  };

  const onRemove = (module: ProjectModule, removeButton: HTMLButtonElement) => {
    const kind = removeButton.dataset.removeKind;
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(`[data-remove-kind="${kind}"]`)];
    const index = buttons.indexOf(removeButton);
    (buttons[index + 1] ?? buttons[index - 1])?.focus();
    setProject(removeModule(project, module.id));
  };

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
          appearing={appearing}
          onAdd={onAdd}
          onAddressChanged={(id) => appear([id])}
          onRemove={onRemove}
        />
      </div>
    </ValidationContext.Provider>
  );
}
