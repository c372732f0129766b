import { useTranslation } from "react-i18next";
import { productCatalogue, productIds } from "../../catalogue/products";
import { CollapsibleSection } from "../../kit";
import { projectTotals } from "../project/modules";
import type { Project } from "../project/project";

function PerProduct({ counts }: { counts: Record<string, number> }) {
  const { t } = useTranslation();
  const known = productIds.filter((id) => counts[id] !== undefined).map((id) => [productCatalogue[id].displayName, counts[id]] as const);
  const rows = counts.unknown === undefined ? known : [...known, [t("common.zelk.deviceDisplayName.unknownWitoutArticleId"), counts.unknown] as const];
  return (
    <ul className="pl-6 text-sm">
      {rows.map(([name, count]) => (
        <li key={name} className="flex justify-between gap-3">
          <span>{name}</span>
          <span>{count}</span>
        </li>
      ))}
    </ul>
  );
}

/** The project's counts; the reading and scan dialogs show the module rows too. */
export function ProjectSummary({ project, withCounts = true, rowsOpen = false }: { project: Project; withCounts?: boolean; rowsOpen?: boolean }) {
  const { t } = useTranslation();
  const totals = projectTotals(project);
  const line = (label: string, count: number) => (
    <div className="flex justify-between gap-3">
      <span>{label}</span>
      <span>{count}</span>
    </div>
  );
  const row = (label: string, count: number, counts: Record<string, number>) => (
    <CollapsibleSection
      key={label}
      isEmpty={count === 0}
      defaultOpen={rowsOpen}
      title={
        <span className="flex flex-1 justify-between gap-3">
          <span>{label}</span>
          <span>{count}</span>
        </span>
      }
    >
      <PerProduct counts={counts} />
    </CollapsibleSection>
  );
  return (
    <div className="flex flex-col gap-1" aria-label="summary">
      {withCounts && (
        <>
          {line(t("smoke_configurator.overview_total.active_dampers"), totals.activeDampers)}
          {line(t("smoke_configurator.overview_total.active_alarms"), totals.activeAlarms)}
          {line(t("component.firecell.multiple"), totals.fireCells)}
        </>
      )}
      <div className="mt-1 font-bold">{t("smoke_configurator.overview_total.modules")}</div>
      {row(t("smoke_configurator.overview_total.damper_modules"), totals.damperModules, totals.damperModulesPerProduct)}
      {row(t("smoke_configurator.overview_total.io_modules"), totals.ioModules, totals.ioModulesPerProduct)}
    </div>
  );
}
