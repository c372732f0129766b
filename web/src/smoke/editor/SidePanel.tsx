import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, FormCard, Select, TextField, Tooltip } from "../../kit";
import { cx } from "../../kit/cx";
import { fireCellsInUse } from "../project/modules";
import type { Project, ProjectSettings } from "../project/project";
import { useProjectContext } from "../ProjectContext";
import { FunctionTestDialog } from "./FunctionTestDialog";
import { ProjectSummary } from "./ProjectSummary";
import { controlIds, ValidationAnchor } from "./validation";

/** Printable ASCII and the Swedish letters. */
export const projectNamePattern = /^[ -~ÅÄÖåäö]*$/;
const do4Flags = ["fire", "functionTest", "nightMode", "sumAlarm"] as const;

function ProjectSettingsBlock({ project }: { project: Project }) {
  const { t } = useTranslation();
  const { setProject } = useProjectContext();
  const { settings } = project;
  const update = (change: Partial<ProjectSettings>) => setProject({ ...project, settings: { ...settings, ...change } });
  const key = (name: string) => `smoke_configurator.project_settings_cfg.${name}`;
  return (
    <FormCard title={t(key("project"))}>
      <ValidationAnchor controlId={controlIds.settings.Name} shown={settings.projectName === ""}>
        <TextField
          id="project-name"
          label={t(key("project_name"))}
          value={settings.projectName}
          maxLength={16}
          regex={projectNamePattern}
          trim
          errorMessages={{ FormatError: t(key("error.invalid_characters")) }}
          onChange={(value) => update({ projectName: value })}
        />
      </ValidationAnchor>
      <div className="flex items-end gap-2">
        <ValidationAnchor controlId={controlIds.settings.Watchdog}>
          <TextField
            id="project-watchdog"
            label={t(key("watchdog_timeout"))}
            value={settings.watchdogTimeout === 0 ? "" : String(settings.watchdogTimeout)}
            maxLength={2}
            regex={/^(|[7-9]|[1-5]\d|6[0-3])$/}
            errorMessages={{ FormatError: t(key("error.timeout")) }}
            onChange={(value) => {
              const seconds = value === "" ? 0 : Number(value);
              if (Number.isInteger(seconds) && seconds >= 0 && seconds <= 63) update({ watchdogTimeout: seconds });
            }}
          />
        </ValidationAnchor>
        <Tooltip content={<span className="whitespace-pre-line">{t(key("watchdog_explanation"))}</span>}>
          <span className="mb-3 inline-flex size-5 cursor-help items-center justify-center rounded-full border border-moon text-xs">?</span>
        </Tooltip>
      </div>
      <ValidationAnchor controlId={controlIds.settings.PIN} shown={settings.pin === ""}>
        <TextField
          id="project-pin"
          label={t(key("pin_code"))}
          value={settings.pin}
          maxLength={4}
          regex={/^\d{4}$/}
          errorMessages={{ FormatError: t(key("error.pin_format")) }}
          onChange={(value) => update({ pin: value })}
        />
      </ValidationAnchor>
      <Select
        label={t(key("language"))}
        options={[
          { value: "Swedish" as const, label: t("common.language.swedish") },
          { value: "English" as const, label: t("common.language.english") },
        ]}
        value={settings.language}
        onChange={(language) => update({ language })}
      />
      <div className="flex flex-col">
        <span className="text-sm">{t(key("do4_title"))}</span>
        {do4Flags.map((flag) => (
          <Checkbox
            key={flag}
            checked={settings.do4[flag]}
            onChange={(event) => update({ do4: { ...settings.do4, [flag]: event.currentTarget.checked } })}
          >
            {t(key(`do4.${flag}`))}
          </Checkbox>
        ))}
      </div>
    </FormCard>
  );
}

export function SidePanel({ open, forcedOpen, onToggle }: { open: boolean; forcedOpen: boolean; onToggle: () => void }) {
  const { t } = useTranslation();
  const { project, setProject } = useProjectContext();
  const [dialogOpen, setDialogOpen] = useState(false);
  const shown = open || forcedOpen;
  return (
    <aside className={cx("relative flex shrink-0 flex-col gap-3 overflow-auto border-r border-gray p-3", shown ? "w-80" : "w-6")}>
      <button
        type="button"
        aria-label="side panel"
        aria-expanded={shown}
        disabled={forcedOpen}
        onClick={onToggle}
        className="absolute top-2 right-0 z-10 flex size-6 items-center justify-center rounded-full bg-gray text-moon disabled:opacity-50"
      >
        {shown ? "‹" : "›"}
      </button>
      {shown && (
        <>
          <ProjectSettingsBlock project={project} />
          <Button variant="secondary" disabled={fireCellsInUse(project).length === 0} onClick={() => setDialogOpen(true)}>
            {t("smoke_configurator.function_test_settings_cfg.function_test_settings")}
          </Button>
          <FunctionTestDialog project={project} open={dialogOpen} onOpenChange={setDialogOpen} onApply={(next) => setProject(next)} />
          <FormCard title={t("smoke_configurator.overview_total.summary")}>
            <ProjectSummary project={project} />
          </FormCard>
        </>
      )}
    </aside>
  );
}
