import { createContext, useContext } from "react";

export type WindowIcon = "default" | "dff";

export interface WindowChrome {
  setTitle: (title: string) => void;
  setIcon: (icon: WindowIcon) => void;
  // Runs the window's close sequence, which may veto.
  closeWindow: () => void;
  setWindowClosable: (closable: boolean) => void;
}

export const WindowChromeContext = createContext<WindowChrome | undefined>(undefined);

export function useWindowChromeContext(): WindowChrome {
  const chrome = useContext(WindowChromeContext);
  if (!chrome) throw new Error("No WindowChromeContext.Provider found when calling useWindowChromeContext");
  return chrome;
}
