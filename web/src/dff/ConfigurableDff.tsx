import { useConnection } from "../connection/ZelkConnectionContext";
import { DffViewer } from "./DffViewer";

// A form whose unit the user picks in the connect dialog.
export function ConfigurableDff({ dffJson }: { dffJson: unknown }) {
  useConnection("unit", "request");
  return <DffViewer dffJson={dffJson} />;
}
