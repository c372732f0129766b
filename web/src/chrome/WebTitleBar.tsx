// The window's own frame: a 48-pixel title bar that moves the window, with
// icon, title, settings and connect buttons and the window buttons, over
// content that scrolls by itself.

import { useCallback, useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import { appWindow, fs, os, path } from "../framework";
import { Icons } from "../kit";
import { useOpenTransfers } from "../connection/ZelkServerConnectionContext";
import { ConnectButton } from "./ConnectButton";
import { useSettingsContext } from "./SettingsContext";
import { CloseIcon, MaximiseIcon, MinimiseIcon, RestoreIcon } from "./windowButtons";
import { WindowChromeContext, type WindowChrome, type WindowIcon } from "./WindowChromeContext";

const iconResources: Record<WindowIcon, string> = {
  default: "resources/default_icon.png",
  dff: "resources/dff_icon.png",
};

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

const ignore = () => {};

export function WebTitleBar({ requestClose, children }: { requestClose: () => void; children?: ReactNode }) {
  const [title, setTitle] = useState("ZELK Studio");
  const [icon, setIcon] = useState<WindowIcon>("default");
  const [iconUrl, setIconUrl] = useState<string>();
  const [resizable, setResizable] = useState(false);
  const [screenClosable, setWindowClosable] = useState(true);
  // A screen's wish never outweighs a transfer whose stream is still open.
  const openTransfers = useOpenTransfers();
  const closable = screenClosable && openTransfers === 0;
  const [maximized, setMaximized] = useState(false);
  const [osType, setOsType] = useState<string>();
  const macos = osType === "macos";

  useEffect(() => {
    void os.type().then(setOsType, ignore);
    void appWindow.state().then((state) => setResizable(state.resizable), ignore);
  }, []);

  useEffect(() => {
    if (osType === undefined || macos) return;
    let gone = false;
    const readMaximized = () =>
      void appWindow.state().then((state) => {
        if (!gone) setMaximized(state.maximized);
      }, ignore);
    readMaximized();
    let stop: (() => void) | undefined;
    void appWindow.onResized(readMaximized).then((remove) => {
      if (gone) remove();
      else stop = remove;
    }, ignore);
    return () => {
      gone = true;
      stop?.();
    };
  }, [osType, macos]);

  useEffect(() => {
    // A newer icon change skips what is left of this one.
    let superseded = false;
    void (async () => {
      const file = await path.resolveResource(iconResources[icon]);
      if (superseded) return;
      await appWindow.setIcon(file);
      if (superseded) return;
      const bytes = await fs.readFile(file);
      if (superseded) return;
      setIconUrl(`data:image/png;base64,${toBase64(bytes)}`);
    })().catch(ignore);
    return () => {
      superseded = true;
    };
  }, [icon]);

  useEffect(() => {
    document.title = title;
    void (async () => {
      await appWindow.setTitle(title);
      if (!macos) return;
      // The system redraws its title only after a change of size.
      const { width, height } = await appWindow.state();
      await appWindow.setSize(width + 1, height);
      await appWindow.setSize(width, height);
    })().catch(ignore);
  }, [title, macos]);

  useEffect(() => {
    void appWindow.setClosable(closable).catch(ignore);
  }, [closable]);

  const chrome = useMemo<WindowChrome>(
    () => ({ setTitle, setIcon, closeWindow: requestClose, setWindowClosable }),
    [requestClose],
  );

  const onBarMouseDown = useCallback((event: MouseEvent) => {
    if (event.button !== 0 || (event.target as Element).closest("button")) return;
    if (event.detail === 2) return;
    void appWindow.startDragging().catch(ignore);
  }, []);
  const onBarDoubleClick = useCallback(
    (event: MouseEvent) => {
      if ((event.target as Element).closest("button") || !resizable) return;
      void appWindow.toggleMaximize().catch(ignore);
    },
    [resizable],
  );

  return (
    <WindowChromeContext.Provider value={chrome}>
      <div className="dark flex h-full w-full flex-col bg-gray-dark text-moon">
        <header
          data-testid="title-bar"
          className="flex h-12 shrink-0 select-none items-center bg-gray-dark"
          onMouseDown={onBarMouseDown}
          onDoubleClick={onBarDoubleClick}
        >
          {macos && <div className="w-20 shrink-0" />}
          <div className="flex min-w-0 items-center gap-2 pl-3">
            {iconUrl ? <img src={iconUrl} alt="" className="h-6 w-6 shrink-0" /> : <div className="h-6 w-6 shrink-0" />}
            <span className="truncate font-bold">{title}</span>
          </div>
          <div className="ml-auto flex h-full items-center">
            <SettingsButton />
            <div className="px-2">
              <ConnectButton />
            </div>
            {osType !== undefined && !macos && (
              <WindowButtons resizable={resizable} maximized={maximized} closable={closable} requestClose={requestClose} />
            )}
          </div>
        </header>
        <main className="min-h-0 flex-1 overflow-auto">{children}</main>
      </div>
    </WindowChromeContext.Provider>
  );
}

function SettingsButton() {
  const { enabled, open, setOpen } = useSettingsContext();
  if (!enabled) return null;
  return (
    <button
      type="button"
      aria-label="Settings"
      className="flex h-9 w-9 items-center justify-center rounded hover:bg-gray"
      onClick={(event) => {
        event.stopPropagation();
        setOpen(!open);
      }}
    >
      <Icons.More className="h-5 w-5" />
    </button>
  );
}

function WindowButtons({
  resizable,
  maximized,
  closable,
  requestClose,
}: {
  resizable: boolean;
  maximized: boolean;
  closable: boolean;
  requestClose: () => void;
}) {
  const button = "flex h-12 w-[46px] items-center justify-center text-moon";
  return (
    <>
      <button type="button" aria-label="Minimise" className={`${button} hover:bg-gray`} onClick={() => void appWindow.minimize().catch(ignore)}>
        <MinimiseIcon />
      </button>
      {resizable && (
        <button
          type="button"
          aria-label={maximized ? "Restore" : "Maximise"}
          className={`${button} hover:bg-gray`}
          onClick={() => void appWindow.toggleMaximize().catch(ignore)}
        >
          {maximized ? <RestoreIcon /> : <MaximiseIcon />}
        </button>
      )}
      {closable && (
        <button type="button" aria-label="Close" className={`${button} hover:bg-red hover:text-white`} onClick={requestClose}>
          <CloseIcon />
        </button>
      )}
    </>
  );
}
