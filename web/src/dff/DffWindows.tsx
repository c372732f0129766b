// The window contents of the two DFF modes.

import { useEffect } from "react";
import type { ZelkUnitConnectionProps } from "../api/connectionProps";
import { zelkAddrToString } from "../api/zelkAddr";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { useConnection } from "../connection/ZelkConnectionContext";
import { ConfigurableDff } from "./ConfigurableDff";
import { DffViewer } from "./DffViewer";

function useDffChrome(title: string) {
  const { setTitle, setIcon } = useWindowChromeContext();
  useEffect(() => {
    setTitle(title);
    setIcon("dff");
  }, [title, setTitle, setIcon]);
}

// A form bound to the unit the window was opened for.
export function DffWindow({ dffJson, connection }: { dffJson: unknown; connection: ZelkUnitConnectionProps }) {
  const unit = connection.zelkUnit;
  useDffChrome(`${unit === "central" ? "Central" : zelkAddrToString(unit)} - DFF`);
  useConnection("unit", "block", connection);
  return <DffViewer dffJson={dffJson} />;
}

export function ConfigurableDffWindow({ dffJson }: { dffJson: unknown }) {
  useDffChrome("DFF");
  return <ConfigurableDff dffJson={dffJson} />;
}
