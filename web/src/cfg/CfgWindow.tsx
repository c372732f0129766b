import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkUnitConnectionProps } from "../api/connectionProps";
import { useWindowChromeContext } from "../chrome/WindowChromeContext";
import { useConnection } from "../connection/ZelkConnectionContext";
import { CfgUploadProcess } from "./CfgUploadProcess";
import { connectionKey, useTransferConnection } from "./transferConnection";

/**
 * The content of a CFG window: the window's CFG text to its unit, given by the window or picked
 * in the connect dialog; the window closes whatever the process ends with.
 */
export function CfgWindow({ cfgText, connection }: { cfgText: string; connection?: ZelkUnitConnectionProps }) {
  const { t } = useTranslation();
  const { setTitle, closeWindow, setWindowClosable } = useWindowChromeContext();
  const unit = useTransferConnection(useConnection("unit", connection ? "block" : "request", connection));
  const title = t("cfg_uploader.title_transfer_cfg");
  useEffect(() => setTitle(title), [title, setTitle]);
  if (unit === undefined) return null;
  return (
    <div className="mx-auto flex max-w-xl flex-col p-6">
      <CfgUploadProcess
        key={connectionKey(unit)}
        cfgText={cfgText}
        units={[unit.unit]}
        onClose={() => closeWindow()}
        setWindowClosable={setWindowClosable}
      />
    </div>
  );
}
