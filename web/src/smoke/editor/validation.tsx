import { createContext, useContext, type ReactNode } from "react";
import { Tooltip } from "../../kit";

/** The current validation error of the page, as the editor shows it at the offending control. */
export type ValidationError = (
  | { kind: "ProjectSettings"; field: SettingsField; messageKey: string }
  | { kind: "Modules"; messageKey: string }
  | { kind: "FunctionTest"; messageKey: string }
  | { kind: "FireCell" | "Address" | "ModuleType" | "Damper" | "Alarm" | "Connection"; controlId: string; messageKey: string }
) & {
  /** The values of the text's placeholders, where the rule knows them. */
  values?: Record<string, string | number>;
};

export type SettingsField = "Name" | "PIN" | "Watchdog";

/** The ids of the controls a validation error can point at. */
export const controlIds = {
  settings: { Name: "project-settings-name", PIN: "project-settings-pin", Watchdog: "project-settings-watchdog" },
  addButton: "add-module-button",
  functionTestButton: "function-test-button",
  address: (moduleId: string) => `${moduleId}-address`,
  product: (moduleId: string) => `${moduleId}-product`,
  damper: (moduleId: string, index: number) => `${moduleId}-damper-${index}`,
  alarm: (moduleId: string) => `${moduleId}-alarm`,
  fireCells: (moduleOrConnectionId: string) => `${moduleOrConnectionId}-firecells`,
  connectionName: (connectionId: string) => `${connectionId}-name`,
  connectionAction: (connectionId: string) => `${connectionId}-action`,
} as const;

export function errorControlId(error: ValidationError): string {
  if (error.kind === "ProjectSettings") return controlIds.settings[error.field];
  if (error.kind === "Modules") return controlIds.addButton;
  if (error.kind === "FunctionTest") return controlIds.functionTestButton;
  return error.controlId;
}

export const ValidationContext = createContext<{ controlId: string; text: string } | undefined>(undefined);

/** Wraps a control; while the error points at it, a tooltip beside it shows the error's text. */
export function ValidationAnchor({
  controlId,
  shown = true,
  className = "w-fit",
  children,
}: {
  controlId: string;
  shown?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const error = useContext(ValidationContext);
  const active = error !== undefined && error.controlId === controlId && shown;
  // The control stays where it is when the error comes or goes: a field the user is correcting
  // keeps its focus.
  return (
    <div id={controlId} className={className}>
      <Tooltip enabled={active} content={active && <span role="alert">{error.text}</span>} placement="right" className={className}>
        {children}
      </Tooltip>
    </div>
  );
}
