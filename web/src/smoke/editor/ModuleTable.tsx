import { useTranslation } from "react-i18next";
import { cx } from "../../kit/cx";
import type { Project, ProjectModule, SupportedProductId } from "../project/project";
import { AddModuleForm } from "./AddModuleForm";
import { damperColumns, DamperRow, IoRow, ioColumns } from "./ModuleRows";

export type EditorTab = "All" | "Damper" | "IO";

const sortKey = ({ address }: ProjectModule) => (address.group ?? 99) * 64 + (address.station ?? 99);
const isDamper = (module: ProjectModule) => module.type === "Damper";

/** Modules in address order, cut into runs of one kind. */
function runsOf(modules: readonly ProjectModule[]): ProjectModule[][] {
  const runs: ProjectModule[][] = [];
  for (const module of [...modules].sort((a, b) => sortKey(a) - sortKey(b))) {
    const last = runs.at(-1);
    if (last !== undefined && isDamper(last[0]) === isDamper(module)) last.push(module);
    else runs.push([module]);
  }
  return runs;
}

export interface ModuleTableProps {
  project: Project;
  tab: EditorTab;
  onTab: (tab: EditorTab) => void;
  tabsDisabled: boolean;
  allowUnreleased: boolean;
  appearing: ReadonlyMap<string, number>;
  onAdd: (project: Project, product: SupportedProductId, added: string[]) => void;
  onAddressChanged: (moduleId: string) => void;
  onRemove: (module: ProjectModule, removeButton: HTMLButtonElement) => void;
}

export function ModuleTable({ project, tab, onTab, tabsDisabled, allowUnreleased, appearing, onAdd, onAddressChanged, onRemove }: ModuleTableProps) {
  const { t } = useTranslation();
  const shown = project.modules.filter((m) => tab === "All" || (tab === "Damper") === isDamper(m));
  const tabs: [EditorTab, string][] = [
    ["All", t("smoke_configurator.tab.all")],
    ["Damper", t("smoke_configurator.tab.damper")],
    ["IO", t("smoke_configurator.tab.io")],
  ];
  const rowProps = { allowUnreleased, onAddressChanged, onRemove };
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-auto p-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div role="tablist" className="flex gap-1">
          {tabs.map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="tab"
              aria-selected={tab === value}
              disabled={tabsDisabled}
              onClick={() => onTab(value)}
              className={cx(
                "rounded px-4 py-1.5 text-sm font-semibold",
                tab === value ? "bg-zelk text-gray-dark" : "text-moon enabled:hover:bg-gray",
                "disabled:opacity-50",
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <AddModuleForm project={project} allowUnreleased={allowUnreleased} onAdd={onAdd} />
      </div>
      {runsOf(shown).map((run) =>
        isDamper(run[0]) ? (
          <div key={run[0].id} className="flex min-w-fit flex-col gap-1" role="group" aria-label="damper modules">
            <div className={cx("grid gap-3 px-2 text-xs font-bold text-moon-thin uppercase", damperColumns)}>
              <span>{t("smoke_configurator.header.damper.address")}</span>
              <span>{t("smoke_configurator.header.damper.product")}</span>
              <span>{t("smoke_configurator.header.damper.name")}</span>
              <span>{t("smoke_configurator.header.damper.alarm")}</span>
              <span>{t("component.firecell.one")}</span>
            </div>
            {run.map((module) =>
              module.type === "Damper" ? <DamperRow key={module.id} module={module} appearance={appearing.get(module.id)} {...rowProps} /> : null,
            )}
          </div>
        ) : (
          <div key={run[0].id} className="flex min-w-fit flex-col gap-1" role="group" aria-label="I/O modules">
            <div className={cx("grid gap-3 px-2 text-xs font-bold text-moon-thin uppercase", ioColumns)}>
              <span>{t("smoke_configurator.header.io.address")}</span>
              <span>{t("smoke_configurator.header.io.product")}</span>
              <span>{t("smoke_configurator.header.io.io")}</span>
            </div>
            {run.map((module) =>
              module.type !== "Damper" ? <IoRow key={module.id} module={module} appearance={appearing.get(module.id)} {...rowProps} /> : null,
            )}
          </div>
        ),
      )}
    </div>
  );
}
