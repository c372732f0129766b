import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Dialog, DialogActions, DialogContent, DialogHeading, Input, Radio } from "../../kit";
import { defaultFunctionTest } from "../project/defaults";
import { fireCellsInUse } from "../project/modules";
import { weekdays, type FunctionTestSettings, type Project, type Weekday } from "../project/project";

type Choice = { option: "weekly_schedule" | "modbus_input"; days: Weekday[]; time: string };

const initialChoice = (): Choice => {
  const settings = defaultFunctionTest();
  return settings.option === "weekly_schedule"
    ? { option: "weekly_schedule", days: settings.selectedDays, time: settings.selectedTime }
    : { option: "modbus_input", days: [], time: "12:00" };
};

/** When Apply and OK may be pressed, from the chosen fire cells and days. */
export function functionTestButtons(choice: Pick<Choice, "option" | "days">, chosenCells: number) {
  const missingDays = choice.option === "weekly_schedule" && choice.days.length === 0;
  return { apply: chosenCells > 0 && !missingDays, ok: !(chosenCells > 0 && missingDays) };
}

export function FunctionTestDialog({ project, open, onOpenChange, onApply }: {
  project: Project;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onApply: (project: Project) => void;
}) {
  const { t } = useTranslation();
  const [choice, setChoice] = useState<Choice>(initialChoice);
  const [chosen, setChosen] = useState<ReadonlySet<number>>(new Set());
  const cells = fireCellsInUse(project);
  const buttons = functionTestButtons(choice, chosen.size);

  const reset = () => {
    setChoice(initialChoice());
    setChosen(new Set());
  };
  const apply = () => {
    if (chosen.size === 0) return;
    const settings: FunctionTestSettings =
      choice.option === "modbus_input"
        ? { option: "modbus_input" }
        : { option: "weekly_schedule", selectedDays: weekdays.filter((d) => choice.days.includes(d)), selectedTime: choice.time };
    onApply({
      ...project,
      fireCells: project.fireCells.map((cell) => (chosen.has(cell.id) ? { ...cell, functionTestSettings: settings } : cell)),
    });
    reset();
  };
  const close = () => {
    reset();
    onOpenChange(false);
  };
  const describe = (settings: FunctionTestSettings) =>
    settings.option === "modbus_input"
      ? t("smoke_configurator.function_test_settings_cfg.modbus_digital_input")
      : `${t("smoke_configurator.function_test_settings_cfg.weekly_schedule")}: ${settings.selectedTime}. ${settings.selectedDays
          .map((day) => ` ${t(`common.day.${day}`)}`)
          .join(",")}`;
  const weekly = choice.option === "weekly_schedule";

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <DialogContent className="w-[32rem]">
        <DialogHeading>{t("smoke_configurator.function_test_settings_cfg.function_test_settings")}</DialogHeading>
        <div className="flex flex-col gap-1">
          <Radio name="function-test-option" checked={!weekly} onChange={() => setChoice({ ...choice, option: "modbus_input" })}>
            {t("smoke_configurator.function_test_settings_cfg.use_modbus_digital_input")}
          </Radio>
          <Radio name="function-test-option" checked={weekly} onChange={() => setChoice({ ...choice, option: "weekly_schedule" })}>
            {t("smoke_configurator.function_test_settings_cfg.use_weekly_schedule")}
          </Radio>
          <div className="flex flex-wrap gap-1 pl-6">
            {weekdays.map((day) => (
              <Checkbox
                key={day}
                disabled={!weekly}
                checked={choice.days.includes(day)}
                onChange={(event) =>
                  setChoice({ ...choice, days: event.currentTarget.checked ? [...choice.days, day] : choice.days.filter((d) => d !== day) })
                }
              >
                {t(`common.day.${day}`)}
              </Checkbox>
            ))}
          </div>
          <label className="flex items-center gap-2 pl-6">
            <span>{t("smoke_configurator.function_test_settings_cfg.time")}:</span>
            <Input
              type="time"
              aria-label={t("smoke_configurator.function_test_settings_cfg.time")}
              disabled={!weekly}
              value={choice.time}
              className="py-1"
              // Clearing the field would leave no time at all.
              onKeyDown={(event) => {
                if (event.key === "Backspace" || event.key === "Delete") event.preventDefault();
              }}
              onChange={(event) => {
                if (/^\d{2}:\d{2}$/.test(event.currentTarget.value)) setChoice({ ...choice, time: event.currentTarget.value });
              }}
            />
          </label>
        </div>
        <div className="flex items-center gap-1">
          <span>{t("component.firecell.select_one")}: </span>
          <Checkbox
            checked={cells.length > 0 && chosen.size === cells.length}
            onChange={(event) => setChosen(event.currentTarget.checked ? new Set(cells.map(({ id }) => id)) : new Set())}
          >
            {t("component.firecell.all")}
          </Checkbox>
        </div>
        <ul className="flex max-h-60 flex-col gap-1 overflow-auto" aria-label="fire cells">
          {cells.map((cell) => (
            <li key={cell.id} className="flex items-center gap-2">
              <Checkbox
                checked={chosen.has(cell.id)}
                onChange={(event) => {
                  const next = new Set(chosen);
                  if (event.currentTarget.checked) next.add(cell.id);
                  else next.delete(cell.id);
                  setChosen(next);
                }}
              >
                {t("component.firecell.one")} #{cell.id}
              </Checkbox>
              <span className="text-sm text-moon-thin">{describe(cell.functionTestSettings)}</span>
            </li>
          ))}
        </ul>
        <DialogActions>
          <Button variant="secondary" onClick={close}>
            {t("common.button.cancel")}
          </Button>
          <Button variant="secondary" disabled={!buttons.apply} onClick={apply}>
            {t("common.button.apply")}
          </Button>
          <Button
            variant="primary"
            disabled={!buttons.ok}
            onClick={() => {
              apply();
              close();
            }}
          >
            {t("common.button.ok")}
          </Button>
        </DialogActions>
      </DialogContent>
    </Dialog>
  );
}
