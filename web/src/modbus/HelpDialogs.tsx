import { useTranslation } from "react-i18next";
import { RichText } from "../i18n/RichText";
import { Button, Dialog, DialogActions, DialogClose, DialogContent, DialogDescription, DialogHeading } from "../kit";
import type { ModbusBase } from "./addressing";
import { deviceName } from "./texts";

interface HelpProps<T> {
  open: boolean;
  onClose: () => void;
  onChoose: (value: T) => void;
}

export function BaseHelp({ open, onClose, onChoose }: HelpProps<ModbusBase>) {
  const { t } = useTranslation();
  const choose = (base: ModbusBase) => {
    onChoose(base);
    onClose();
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent>
        <DialogHeading>{t("modbus_helper.modbus_base")}</DialogHeading>
        <DialogDescription>
          <p>{t("modbus_helper.modbus_base_help.description")}</p>
          <ul className="list-disc pl-5">
            <li>
              <RichText i18nKey="modbus_helper.modbus_base_help.tip1" />
            </li>
            <li>{t("modbus_helper.modbus_base_help.tip2")}</li>
          </ul>
        </DialogDescription>
        <DialogActions>
          <Button variant="primary" onClick={() => choose("0")}>
            {t("modbus_helper.base_0")}
          </Button>
          <Button variant="primary" onClick={() => choose("1")}>
            {t("modbus_helper.base_1")}
          </Button>
          <DialogClose variant="secondary">{t("common.button.close")}</DialogClose>
        </DialogActions>
      </DialogContent>
    </Dialog>
  );
}

// true: read the status flags from the central unit.
export function StatusHelp({ open, onClose, onChoose }: HelpProps<boolean>) {
  const { t } = useTranslation();
  const choose = (cached: boolean) => {
    onChoose(cached);
    onClose();
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent>
        <DialogHeading>{t("modbus_helper.module.reading_status")}</DialogHeading>
        <DialogDescription>
          <p>{t("modbus_helper.cached_status_help.description")}</p>
          <ul className="list-disc pl-5">
            <li>
              <RichText i18nKey="modbus_helper.cached_status_help.tip1" />
            </li>
            <li>
              <RichText i18nKey="modbus_helper.cached_status_help.tip2" />
            </li>
          </ul>
        </DialogDescription>
        <DialogActions>
          <Button variant="primary" onClick={() => choose(true)}>
            {deviceName("NQ8")}
          </Button>
          <Button variant="primary" onClick={() => choose(false)}>
            {t("modbus_helper.module.value")}
          </Button>
          <DialogClose variant="secondary">{t("common.button.close")}</DialogClose>
        </DialogActions>
      </DialogContent>
    </Dialog>
  );
}
