import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

export interface SettingsState {
  open: boolean;
  setOpen: (open: boolean) => void;
  enabled: boolean;
  setEnabled: (enabled: boolean) => void;
}

export const SettingsContext = createContext<SettingsState | undefined>(undefined);

export function SettingsProvider({ initialEnabled, children }: { initialEnabled: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  const [enabled, setEnabled] = useState(initialEnabled);
  const state = useMemo(() => ({ open, setOpen, enabled, setEnabled }), [open, enabled]);
  return <SettingsContext.Provider value={state}>{children}</SettingsContext.Provider>;
}

export function useSettingsContext(): SettingsState {
  const state = useContext(SettingsContext);
  if (!state) throw new Error("No SettingsContext.Provider found when calling useSettingsContext");
  return state;
}

// A screen's wish for the settings button: applied only when it changes.
export function useSettingsEnabled(wanted: boolean): void {
  const { setEnabled } = useSettingsContext();
  const last = useRef<boolean | undefined>(undefined);
  useEffect(() => {
    if (last.current === wanted) return;
    last.current = wanted;
    setEnabled(wanted);
  }, [wanted, setEnabled]);
}
