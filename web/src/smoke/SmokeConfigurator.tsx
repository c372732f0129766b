// The configurator page: the project with its unsaved-changes flag, the
// menu bar, the start page, the editor, and the dialogs for opening SCP
// text, reading from and writing to the central unit, and the bus scan.

import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import type { ZelkBusConnectionProps } from "../api/connectionProps";
import { CloseRegistryContext } from "../app/CloseRegistryContext";
import { CfgUploadProcess } from "../cfg/CfgUploadProcess";
import { useSettingsEnabled } from "../chrome/SettingsContext";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { useConnection, useZelkConnectionContext } from "../connection/ZelkConnectionContext";
import { useOpenTransfers } from "../connection/ZelkServerConnectionContext";
import { dialog, fs } from "../framework";
import { Button, Checkbox, Dialog, DialogActions, DialogContent, DialogHeading, Icons, ProgressBar } from "../kit";
import configuratorLogo from "./assets/configuratorLogo.svg";
import {
  prepareCentralWrite,
  projectAfterWriteBegun,
  projectAfterWriteCompleted,
  readProjectFromCentral,
  type CentralWrite,
  type ReadState,
} from "./centralTransfer";
import { withTrimmedDamperNames } from "./editor/editing";
import { Editor } from "./editor/Editor";
import { ProjectSummary } from "./editor/ProjectSummary";
import type { ValidationError } from "./editor/validation";
import { newProject } from "./project/defaults";
import type { Project } from "./project/project";
import { projectStorageKey, storedProject } from "./project/storedProject";
import { watchdogTextOf } from "./project/watchdogText";
import { ProjectContext } from "./ProjectContext";
import { ScanDialog } from "./scan/ScanDialog";
import { readScpProject } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
import { validateProject } from "./validateProject";

export { projectStorageKey } from "./project/storedProject";

export interface SmokeConfiguratorProps {
  scp?: string;
  zelkCon?: ZelkBusConnectionProps;
  extract?: boolean;
}

// `preparing`: the central unit is asked what it holds before the card can say what the write does.
type WriteState = { state: "preparing" } | ({ state: "ongoing" } & CentralWrite) | { state: "failure"; message: string };
// `stay`: the file itself could not be read, so closing leaves the user where they were.
type ScpState = { kind: "warning" | "error"; notes: string[]; project?: Project; path?: string; stay?: boolean };

export function windowTitle(t: (key: string) => string, view: "home" | "edit", project: Project, dirty: boolean): string {
  const title = t("smoke_configurator.app_title");
  if (view === "home") return title;
  const name = project.settings.projectName || t("smoke_configurator.project_settings_cfg.project_name_missing");
  return dirty ? `${title} - ${name} ●` : `${title} - ${name}`;
}

const centralIp = (bus: ZelkBusConnection | undefined): string | undefined =>
  bus?.busConnection.type === "net" ? bus.busConnection.socketAddr.split(":")[0] : undefined;

export function SmokeConfigurator({ scp, zelkCon, extract = false }: SmokeConfiguratorProps) {
  const { t } = useTranslation();
  const bus = useConnection("bus", zelkCon ? "allow" : "request", zelkCon);
  const { setConnectionRequested } = useZelkConnectionContext();
  const { setTitle, setWindowClosable } = useWindowChromeContext();
  const closeRegistry = useContext(CloseRegistryContext);
  useSettingsEnabled(true);

  const [stored] = useState(() => (extract || scp !== undefined ? undefined : storedProject(t)));
  const restored = stored !== undefined && "project" in stored ? stored.project : undefined;
  const [refusedStored, setRefusedStored] = useState(stored !== undefined && "refused" in stored ? stored.refused : undefined);
  const [repairedStored, setRepairedStored] = useState(stored !== undefined && "notes" in stored && stored.notes.length > 0 ? stored.notes : undefined);
  // A refused stored project stays in the storage until the user lets it go.
  const [keepStored, setKeepStored] = useState(refusedStored !== undefined);
  const [project, setProjectState] = useState<Project>(() => restored ?? newProject());
  const [dirty, setDirty] = useState(restored !== undefined);
  const [view, setView] = useState<"home" | "edit">(restored !== undefined ? "edit" : "home");
  const [path, setPath] = useState<string>();
  const [validationError, setValidationError] = useState<ValidationError>();
  const [reading, setReading] = useState<ReadState>();
  const [writing, setWriting] = useState<WriteState>();
  // Escape or a click beside the write dialog leaves a running write in view.
  const transferring = useOpenTransfers() > 0;
  const [scpDialog, setScpDialog] = useState<ScpState>();
  const [saveFailure, setSaveFailure] = useState<{ path: string; message: string }>();
  const [scanning, setScanning] = useState(false);
  // What the watchdog field shows when it is not the text of the project's timeout.
  const [typedWatchdog, setTypedWatchdog] = useState<string>();
  // A project put in place by the page gets a fresh editor, whose fields hold no typed text.
  const [editorGeneration, setEditorGeneration] = useState(0);

  const net = bus?.busConnection.type === "net" ? bus : undefined;
  const watchdogText = typedWatchdog ?? watchdogTextOf(project.settings.watchdogTimeout);
  const latest = useRef({ project, dirty, path, bus, watchdogText });
  latest.current = { project, dirty, path, bus, watchdogText };

  const setProject = useCallback((next: Project, nextDirty = true) => {
    setProjectState(next);
    setDirty(nextDirty);
  }, []);
  const context = useMemo(
    () => ({ project, setProject, watchdogText, setWatchdogText: setTypedWatchdog }),
    [project, setProject, watchdogText],
  );

  useEffect(() => {
    if (keepStored) return;
    if (JSON.stringify(project) !== JSON.stringify(newProject())) localStorage.setItem(projectStorageKey, JSON.stringify(project));
  }, [project, keepStored]);

  // An error that stays the same keeps its identity, so the editor does not take the focus again.
  useEffect(() => {
    setValidationError((current) => {
      if (current === undefined) return current;
      const next = validateProject(project, watchdogText);
      return JSON.stringify(next) === JSON.stringify(current) ? current : next;
    });
  }, [project, watchdogText]);

  const title = windowTitle(t, view, project, dirty);
  useEffect(() => {
    setTitle(title);
  }, [title, setTitle]);

  // Damper names are trimmed when their field is left; a save or write takes them trimmed in any case.
  const readyProject = useCallback((): Project => {
    const { project: current } = latest.current;
    const trimmed = withTrimmedDamperNames(current);
    if (trimmed !== current) setProjectState(trimmed);
    return trimmed;
  }, []);

  const save = useCallback(
    async (saveAs: boolean): Promise<boolean> => {
      const { path: currentPath, bus: currentBus } = latest.current;
      const current = readyProject();
      const error = validateProject(current, latest.current.watchdogText);
      if (error) {
        setValidationError(error);
        return false;
      }
      const defaultPath = currentPath ?? `${current.settings.projectName}.scp`;
      let target = saveAs ? undefined : currentPath;
      try {
        const text = writeScpProject(current, centralIp(currentBus));
        if (target === undefined) {
          const chosen = await dialog.save({ filters: [{ name: "SCP", extensions: ["scp"] }], defaultPath });
          if (chosen === null) return false;
          target = chosen;
        }
        await fs.writeTextFile(target, text);
        setPath(target);
        setDirty(false);
        return true;
      } catch (error) {
        // Shown, not only logged: the project stays unsaved and the user must know before closing.
        console.error("Failed to save project", error);
        setSaveFailure({ path: target ?? defaultPath, message: error instanceof Error ? error.message : String(error) });
        return false;
      }
    },
    [readyProject],
  );

  // Whether an action that replaces the project may go on.
  const confirmDiscard = useCallback(async (): Promise<boolean> => {
    if (!latest.current.dirty) return true;
    const saveText = latest.current.path === undefined ? t("smoke_configurator.project_action.save_as") : t("smoke_configurator.project_action.save");
    const discard = t("common.button.discard");
    const cancel = t("common.button.cancel");
    const answer = await dialog.messageButtons(t("smoke_configurator.unsaved_changes"), [saveText, discard, cancel], {
      title: t("smoke_configurator.app_title"),
      kind: "warning",
    });
    if (answer === saveText) return save(latest.current.path === undefined);
    return answer === discard;
  }, [t, save]);

  useEffect(() => {
    if (!closeRegistry) return;
    return closeRegistry.onCloseRequested(async (event) => {
      if (!(await confirmDiscard())) event.preventDefault();
    });
  }, [closeRegistry, confirmDiscard]);

  const showProject = (next: Project, nextDirty: boolean, nextPath: string | undefined) => {
    setProject(next, nextDirty);
    setTypedWatchdog(undefined);
    setEditorGeneration((generation) => generation + 1);
    setPath(nextPath);
    setView("edit");
    setValidationError(undefined);
  };

  const openScp = (text: string, filePath: string | undefined) => {
    const notes: string[] = [];
    try {
      const opened = readScpProject(text, t, (note) => notes.push(note));
      if (notes.length === 0) {
        setScpDialog(undefined);
        showProject(opened, false, filePath);
      } else setScpDialog({ kind: "warning", notes, project: opened, path: filePath });
    } catch (error) {
      setScpDialog({ kind: "error", notes: [...notes, error instanceof Error ? error.message : t("common.error.unknown")] });
    }
  };

  const readFromCentral = async (connection: ZelkBusConnection) => {
    setReading({ state: "ongoing" });
    setReading(await readProjectFromCentral(connection, t));
  };

  const actions = {
    newBlank: async () => {
      if (await confirmDiscard()) showProject(newProject(), false, undefined);
    },
    open: async () => {
      if (!(await confirmDiscard())) return;
      const chosen = await dialog.open({ filters: [{ name: "SCP", extensions: ["scp"] }] });
      if (typeof chosen !== "string") return;
      try {
        openScp(await fs.readTextFile(chosen), chosen);
      } catch (error) {
        setScpDialog({ kind: "error", notes: [error instanceof Error ? error.message : t("common.error.unknown")], stay: true });
      }
    },
    read: async () => {
      if (!net) return setConnectionRequested(true);
      if (await confirmDiscard()) await readFromCentral(net);
    },
    scan: async () => {
      if (!net) return setConnectionRequested(true);
      if (await confirmDiscard()) setScanning(true);
    },
    write: async () => {
      if (!net) return setConnectionRequested(true);
      const current = readyProject();
      const error = validateProject(current, latest.current.watchdogText);
      if (error) return setValidationError(error);
      setWriting({ state: "preparing" });
      try {
        setWriting({ state: "ongoing", ...(await prepareCentralWrite(net, current, t)) });
      } catch (error) {
        console.error("Failed to write config. Error: ", error);
        setWriting({ state: "failure", message: error instanceof Error ? error.message : String(error) });
      }
    },
  };

  // The start: read at once (or when a network connection comes), else open the given SCP text.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    if (extract) {
      if (!net) return;
      started.current = true;
      void readFromCentral(net);
    } else {
      started.current = true;
      if (scp !== undefined) openScp(scp, undefined);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [net]);

  // Whole or cut short, the write leaves an image of the project's own in the unit: the next Write knows it.
  const begunWrite = writing?.state === "ongoing" ? writing : undefined;
  const onWriteBegun = useCallback(() => {
    if (begunWrite === undefined) return;
    const { project: current, dirty: currentDirty } = latest.current;
    setProject(projectAfterWriteBegun(current, begunWrite), currentDirty);
  }, [begunWrite, setProject]);
  const onWriteCompleted = useCallback(() => {
    if (begunWrite === undefined) return;
    const { project: current, dirty: currentDirty } = latest.current;
    setProject(projectAfterWriteCompleted(current, begunWrite), currentDirty);
  }, [begunWrite, setProject]);

  const action = (key: string) => t(`smoke_configurator.project_action.${key}`);
  return (
    <ProjectContext.Provider value={context}>
      <div className="flex h-full min-h-0 flex-col">
        <MenuBar>
          <NewProjectMenu label={action("new_project_menu")}>
            <MenuButton icon={<Icons.NewProject />} label={action("new_blank_project")} onClick={() => void actions.newBlank()} />
            <MenuButton icon={<Icons.NewProjectScanBus />} label={action("scan_bus")} disabled={scanning} onClick={() => void actions.scan()} />
          </NewProjectMenu>
          <MenuButton icon={<Icons.OpenProject />} label={action("open_project")} onClick={() => void actions.open()} />
          <MenuButton icon={<Icons.Save />} label={action("save")} disabled={!dirty} onClick={() => void save(false)} />
          <MenuButton icon={<Icons.SaveAs />} label={action("save_as")} disabled={view !== "edit"} onClick={() => void save(true)} />
          <MenuButton icon={<Icons.WriteTo />} label={action("write_to")} disabled={view !== "edit" || writing !== undefined} onClick={() => void actions.write()} />
          <MenuButton icon={<Icons.ReadFrom />} label={action("read_from")} disabled={reading !== undefined} onClick={() => void actions.read()} />
        </MenuBar>
        <div className="min-h-0 flex-1">
          {view === "edit" ? (
            <Editor key={editorGeneration} validationError={validationError} />
          ) : (
            <StartPage
              links={[
                [<Icons.NewProject />, action("new_blank_project"), () => void actions.newBlank()],
                [<Icons.NewProjectScanBus />, action("scan_bus"), () => void actions.scan()],
                [<Icons.OpenProject />, action("open_project"), () => void actions.open()],
                [<Icons.ReadFrom />, action("read_from"), () => void actions.read()],
              ]}
            />
          )}
        </div>
      </div>
      {reading && (
        <ReadingDialog
          reading={reading}
          onClose={() => setReading(undefined)}
          onContinue={(read) => {
            showProject(read, true, undefined);
            setReading(undefined);
            setScpDialog(undefined);
          }}
        />
      )}
      {scanning && (
        <ScanDialog
          bus={bus}
          onClose={() => setScanning(false)}
          onCreate={(scanned) => {
            showProject(scanned, true, undefined);
            setScanning(false);
          }}
        />
      )}
      {writing && (
        <Dialog open onOpenChange={(open) => !open && !transferring && writing.state !== "preparing" && setWriting(undefined)}>
          <DialogContent className="w-[36rem]">
            {writing.state === "preparing" ? (
              <div className="flex flex-col gap-3">
                <p>{t("smoke_configurator.import.extracting_message")}</p>
                <ProgressBar />
              </div>
            ) : writing.state === "ongoing" ? (
              <CfgUploadProcess
                cfgText={writing.cfgText}
                units={["central"]}
                notes={writing.notes}
                onClose={() => setWriting(undefined)}
                onBegun={onWriteBegun}
                onCompleted={onWriteCompleted}
                setWindowClosable={setWindowClosable}
              />
            ) : (
              <MessageCard heading={t("common.dialog.error")} notes={[writing.message]}>
                <Button variant="primary" onClick={() => setWriting(undefined)}>{t("common.button.close")}</Button>
              </MessageCard>
            )}
          </DialogContent>
        </Dialog>
      )}
      {saveFailure && (
        <Dialog open onOpenChange={(open) => !open && setSaveFailure(undefined)}>
          <DialogContent className="w-[36rem]">
            <MessageCard heading={t("smoke_configurator.save_error", { path: saveFailure.path })} error notes={[saveFailure.message]}>
              <Button variant="primary" onClick={() => setSaveFailure(undefined)}>
                {t("common.button.close")}
              </Button>
            </MessageCard>
          </DialogContent>
        </Dialog>
      )}
      {scpDialog && (
        <Dialog open onOpenChange={(open) => !open && setScpDialog(undefined)}>
          <DialogContent className="w-[32rem]">
            <MessageCard
              heading={t(scpDialog.kind === "error" ? "smoke_configurator.import_scp.error_message" : "smoke_configurator.import_scp.warning_message")}
              error={scpDialog.kind === "error"}
              notes={scpDialog.notes}
              footnote={scpDialog.kind === "warning" ? t("smoke_configurator.import_scp.warning_can_open") : undefined}
            >
              <Button variant="secondary" onClick={() => (setScpDialog(undefined), !scpDialog.stay && setView("home"))}>
                {t("common.button.close")}
              </Button>
              {scpDialog.kind === "warning" && scpDialog.project && (
                <Button variant="primary" onClick={() => (setScpDialog(undefined), showProject(scpDialog.project!, false, scpDialog.path))}>
                  {t("smoke_configurator.import.import_button")}
                </Button>
              )}
            </MessageCard>
          </DialogContent>
        </Dialog>
      )}
      {/* The connect dialog may open over these notices at start: with no onOpenChange they close only by their own buttons. */}
      {refusedStored && (
        <Dialog open>
          <DialogContent className="w-[36rem]">
            <MessageCard
              heading={t("smoke_configurator.stored_project_refused")}
              error
              notes={refusedStored}
              footnote={t("smoke_configurator.stored_project_kept")}
            >
              <Button variant="secondary" onClick={() => (setKeepStored(false), setRefusedStored(undefined))}>
                {t("common.button.discard")}
              </Button>
              <Button variant="primary" onClick={() => setRefusedStored(undefined)}>
                {t("common.button.close")}
              </Button>
            </MessageCard>
          </DialogContent>
        </Dialog>
      )}
      {repairedStored && (
        <Dialog open>
          <DialogContent className="w-[36rem]">
            <MessageCard heading={t("smoke_configurator.stored_project_repaired")} notes={repairedStored}>
              <Button variant="primary" onClick={() => setRepairedStored(undefined)}>
                {t("common.button.close")}
              </Button>
            </MessageCard>
          </DialogContent>
        </Dialog>
      )}
    </ProjectContext.Provider>
  );
}

function MenuBar({ children }: { children: ReactNode }) {
  return <div role="menubar" className="flex shrink-0 items-center gap-1 border-b border-gray px-2 py-1">{children}</div>;
}

function MenuButton({ icon, label, disabled, onClick }: { icon: ReactNode; label: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={onClick}
      className="flex items-center gap-2 rounded px-3 py-1.5 hover:bg-gray disabled:opacity-40 disabled:hover:bg-transparent [&>svg]:h-5 [&>svg]:w-5"
    >
      {icon}
      {label}
    </button>
  );
}

function NewProjectMenu({ label, children }: { label: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative" onBlur={(e) => !e.currentTarget.contains(e.relatedTarget) && setOpen(false)}>
      <MenuButton icon={<Icons.NewProject />} label={label} onClick={() => setOpen(!open)} />
      {open && (
        <div role="menu" className="absolute left-0 top-full z-10 flex flex-col rounded border border-gray bg-white shadow" onClick={() => setOpen(false)}>
          {children}
        </div>
      )}
    </div>
  );
}

function StartPage({ links }: { links: [ReactNode, string, () => void][] }) {
  const { t } = useTranslation();
  return (
    <div className="relative h-full overflow-hidden p-8">
      <h1 className="mb-6 text-2xl font-semibold">{t("smoke_configurator.start_page.title")}</h1>
      <ul className="flex flex-col gap-3">
        {links.map(([icon, label, onClick]) => (
          <li key={label}>
            <button type="button" onClick={onClick} className="flex items-center gap-3 text-zelk hover:underline [&>svg]:h-6 [&>svg]:w-6">
              {icon}
              {label}
            </button>
          </li>
        ))}
      </ul>
      <img src={configuratorLogo} alt="" aria-hidden className="pointer-events-none absolute bottom-6 right-6 h-64 w-64 opacity-10" />
    </div>
  );
}

function MessageCard({
  heading,
  error,
  notes,
  footnote,
  children,
}: {
  heading: string;
  error?: boolean;
  notes: string[];
  footnote?: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-3">
      <DialogHeading error={error}>{heading}</DialogHeading>
      <ul className="list-disc pl-6">
        {notes.map((note, i) => (
          <li key={i}>{note}</li>
        ))}
      </ul>
      {footnote && <p>{footnote}</p>}
      <DialogActions>{children}</DialogActions>
    </div>
  );
}

function ReadingDialog({ reading, onClose, onContinue }: { reading: ReadState; onClose: () => void; onContinue: (project: Project) => void }) {
  const { t } = useTranslation();
  const [confirmed, setConfirmed] = useState(false);
  const content = () => {
    if (reading.state === "ongoing")
      return (
        <div className="flex flex-col gap-3">
          <p>{t("smoke_configurator.import.extracting_message")}</p>
          <ProgressBar />
        </div>
      );
    if (reading.state === "failure")
      return (
        <MessageCard heading={t("smoke_configurator.import.failed_message")} notes={reading.notes}>
          <Button variant="primary" onClick={onClose}>{t("common.button.close")}</Button>
        </MessageCard>
      );
    const { project, notes, configType } = reading;
    const name =
      configType === "simple"
        ? t(project.modules.length === 0 ? "smoke_configurator.import.success_empty_config" : "smoke_configurator.import.success_simple_config")
        : project.settings.projectName || t("smoke_configurator.project_settings_cfg.project_name_missing");
    return (
      <div className="flex flex-col gap-3">
        <DialogHeading>{`${t("smoke_configurator.import.success_title")}: ${name}`}</DialogHeading>
        <ProjectSummary project={project} rowsOpen />
        {notes.length > 0 && (
          <>
            <p>{`⚠️ ${t("smoke_configurator.import.problems_message")}`}</p>
            <ul className="list-disc pl-6">
              {notes.map((note, i) => (
                <li key={i}>{note}</li>
              ))}
            </ul>
            <Checkbox checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)}>
              {t("smoke_configurator.import.confirm_problems")}
            </Checkbox>
          </>
        )}
        <DialogActions>
          <Button variant="secondary" onClick={onClose}>
            {t("common.button.cancel")}
          </Button>
          <Button variant="primary" disabled={notes.length > 0 && !confirmed} onClick={() => onContinue(project)}>
            {t("smoke_configurator.import.import_button")}
          </Button>
        </DialogActions>
      </div>
    );
  };
  return (
    <Dialog open onOpenChange={(open) => !open && reading.state !== "ongoing" && onClose()}>
      <DialogContent className="max-h-[90vh] w-[40rem] overflow-auto">{content()}</DialogContent>
    </Dialog>
  );
}
