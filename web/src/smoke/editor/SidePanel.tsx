import { useState, type ReactNode, type SyntheticEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, FormCard, Select, TextField, Tooltip } from "../../kit";
import { cx } from "../../kit/cx";
import { fireCellsInUse } from "../project/modules";
import { maxNameLength, pinPattern, projectNamePattern } from "../project/names";
import { watchdogPattern, watchdogSeconds } from "../project/watchdogText";
import type { Project, ProjectSettings } from "../project/project";
import { useProjectContext } from "../ProjectContext";
import { FunctionTestDialog } from "./FunctionTestDialog";
import { ProjectSummary } from "./ProjectSummary";
import { controlIds, ValidationAnchor, type SettingsField } from "./validation";

const do4Flags = ["fire", "functionTest", "nightMode", "sumAlarm"] as const;

/**
 * Hands on every text the field inside shows, typed or trimmed on leaving, also one that fails
 * the field's own check (the field then keeps it from its owner): the project holds what the
 * screen shows.
 */
function TypedText({ onText, children }: { onText: (text: string) => void; children: ReactNode }) {
  const shown = (event: SyntheticEvent) => event.target instanceof HTMLInputElement && onText(event.target.value);
  return (
    <div onChange={shown} onBlur={shown}>
      {children}
    </div>
  );
}

function ProjectSettingsBlock({ project }: { project: Project }) {
  const { t } = useTranslation();
  const { setProject, watchdogText, setWatchdogText } = useProjectContext();
  const { settings } = project;
  const update = (change: Partial<ProjectSettings>) => {
    const next = { ...settings, ...change };
    if (Object.entries(change).some(([name, value]) => settings[name as keyof ProjectSettings] !== value)) setProject({ ...project, settings: next });
  };
  const key = (name: string) => `smoke_configurator.project_settings_cfg.${name}`;
  // A field whose own error line shows the text that fails its format needs no tooltip beside it.
  const formatFails = (text: string, pattern: RegExp) => text !== "" && !pattern.test(text);
  const tooltipShown: Record<SettingsField, boolean> = {
    Name: !formatFails(settings.projectName, projectNamePattern),
    PIN: !formatFails(settings.pin, pinPattern),
    Watchdog: !formatFails(watchdogText, watchdogPattern),
  };
  return (
    <FormCard title={t(key("project"))}>
      <ValidationAnchor controlId={controlIds.settings.Name} shown={tooltipShown.Name}>
        <TypedText onText={(projectName) => update({ projectName })}>
          <TextField
            id="project-name"
            label={t(key("project_name"))}
            value={settings.projectName}
            maxLength={maxNameLength}
            regex={projectNamePattern}
            trim
            errorMessages={{ FormatError: t(key("error.invalid_characters")) }}
          />
        </TypedText>
      </ValidationAnchor>
      <div className="flex items-end gap-2">
        <ValidationAnchor controlId={controlIds.settings.Watchdog} shown={tooltipShown.Watchdog}>
          <TypedText
            onText={(text) => {
              setWatchdogText(text);
              const seconds = watchdogSeconds(text);
              if (seconds !== undefined) update({ watchdogTimeout: seconds });
            }}
          >
            <TextField
              id="project-watchdog"
              label={t(key("watchdog_timeout"))}
              value={watchdogText}
              maxLength={2}
              regex={watchdogPattern}
              errorMessages={{ FormatError: t(key("error.timeout")) }}
            />
          </TypedText>
        </ValidationAnchor>
      <Tooltip content={<span className="whitespace-pre-line">{t(key("watchdog_explanation"))}</span>}>
          <span className="mb-3 inline-flex size-5 cursor-help items-center justify-center rounded-full border border-moon text-xs">?</span>
        </Tooltip>
      </div>
      <ValidationAnchor controlId={controlIds.settings.PIN} shown={tooltipShown.PIN}>
        <TypedText onText={(pin) => update({ pin })}>
          <TextField
            id="project-pin"
            label={t(key("pin_code"))}
            value={settings.pin}
            maxLength={4}
            regex={pinPattern}
            errorMessages={{ FormatError: t(key("error.pin_format")) }}
          />
        </TypedText>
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
          <ValidationAnchor controlId={controlIds.functionTestButton} className="w-full">
            <Button variant="secondary" className="w-full" disabled={fireCellsInUse(project).length === 0} onClick={() => setDialogOpen(true)}>
              {t("smoke_configurator.function_test_settings_cfg.function_test_settings")}
            </Button>
          </ValidationAnchor>
          <FunctionTestDialog project={project} open={dialogOpen} onOpenChange={setDialogOpen} onApply={(next) => setProject(next)} />
          <FormCard title={t("smoke_configurator.overview_total.summary")}>
            <ProjectSummary project={project} />
          </FormCard>
        </>
      )}
    </aside>
  );
}
