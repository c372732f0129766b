import { useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkUnit } from "../api/connectionProps";
import { zelkAddrToString } from "../api/zelkAddr";
import { ZelkBusConnectionContext, ZelkUnitConnectionContext } from "../connection/ZelkConnectionContext";
import { RichText } from "../i18n/RichText";
import { Button, DialogActions, FormCard, Icons, ProgressBar } from "../kit";
import {
  currentUnitIndex,
  estimatedSeconds,
  estimateText,
  isNotTaken,
  isUploadFailure,
  overallProgress,
  uploadInTurn,
  type UnitProgress,
  type UnitUploader,
  type UploadFailure,
  type UploadState,
} from "./cfgUpload";

export type CfgUploadCloseReason = "cancelled" | "completed" | "notTaken" | UploadFailure;

export interface CfgUploadProcessProps {
  cfgText: string;
  units: readonly ZelkUnit[];
  onClose: (reason: CfgUploadCloseReason) => void;
  /** The window may not close while the upload runs. */
  setWindowClosable?: (closable: boolean) => void;
  /** What the confirmation says beside its question. */
  notes?: readonly string[];
  /** The units may hold some of the text from now on, however the upload ends and the card is closed. */
  onBegun?: () => void;
  /** Every unit took the whole text, whether or not the card is closed with its button. */
  onCompleted?: () => void;
}

function useUnitName() {
  const { t } = useTranslation();
  return (unit: ZelkUnit) => (unit === "central" ? t("cfg_uploader.central_unit") : zelkAddrToString(unit));
}

// An error kind by its text; a refused CFG text by the gateway's own message.
function useFailureText() {
  const { t } = useTranslation();
  return (failure: UploadFailure) => (typeof failure === "object" ? failure.refused : t(`common.zelk.error.${failure}`));
}

function UnitList({ units, progress }: { units: readonly ZelkUnit[]; progress: readonly UnitProgress[] }) {
  const { t } = useTranslation();
  const unitName = useUnitName();
  const failureText = useFailureText();
  return (
    <ul className="flex flex-col gap-1 text-sm" aria-label="units">
      {units.map((unit, index) => {
        const state = progress[index] ?? "waiting";
        const failed = isUploadFailure(state);
        const notTaken = isNotTaken(state);
        const writing = typeof state === "number";
        return (
          <li key={index} className="grid grid-cols-[8rem_1fr] items-center gap-3">
            <span className={writing || failed || notTaken ? "font-bold" : undefined}>{unitName(unit)}</span>
            {state === "completed" ? (
              <span>{t("cfg_uploader.done")}</span>
            ) : state === "waiting" ? (
              <span>…</span>
            ) : writing ? (
              <ProgressBar value={state} />
            ) : notTaken ? (
              <strong>
                {state.notTaken === 1
                  ? t("cfg_uploader.one_not_taken")
                  : t("cfg_uploader.values_not_taken", { values: state.notTaken })}
              </strong>
            ) : (
              failed && <strong>{failureText(state)}</strong>
            )}
          </li>
        );
      })}
    </ul>
  );
}

// In a dialog they stay in reach however long its card is.
function Actions({ children }: { children: ReactNode }) {
  return <DialogActions onCard>{children}</DialogActions>;
}

/** The cards that write one CFG text to one or more units: confirm, writing, completed or error. */
export function CfgUploadProcess({ cfgText, units, onClose, setWindowClosable, notes = [], onBegun, onCompleted }: CfgUploadProcessProps) {
  const { t } = useTranslation();
  const unitName = useUnitName();
  const failureText = useFailureText();
  const windowBus = useContext(ZelkBusConnectionContext);
  const windowUnit = useContext(ZelkUnitConnectionContext);
  // The connection the process was shown on stays its own: a write never goes
  // to a connection made later.
  const [{ bus, unitConnection }] = useState(() => ({ bus: windowBus, unitConnection: windowUnit }));
  if (bus === undefined) throw new Error("CfgUploadProcess got no ZelkBusConnection");

  const [state, setState] = useState<UploadState>("confirm");
  // The units written: the list as shown when Continue was pressed.
  const [written, setWritten] = useState<readonly ZelkUnit[]>(units);
  const [progress, setProgress] = useState<UnitProgress[]>(() => units.map(() => "waiting"));
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    setWindowClosable?.(state !== "uploading");
  }, [state, setWindowClosable]);
  useEffect(() => () => setWindowClosable?.(true), [setWindowClosable]);

  const upload = useCallback(async (chosen: readonly ZelkUnit[]) => {
    setState("uploading");
    setWritten(chosen);
    onBegun?.();
    // One unit of the window's own unit connection is written through it, from the first report at 0.
    const throughUnit = unitConnection !== undefined && chosen.length === 1;
    const uploader: UnitUploader = throughUnit
      ? (_unit, onProgress) => unitConnection.uploadCfg(cfgText, onProgress)
      : (unit, onProgress) => bus.uploadCfg(unit, cfgText, onProgress);
    const result = await uploadInTurn(
      cfgText,
      chosen,
      uploader,
      (list) => alive.current && setProgress(throughUnit && list[0] === "waiting" ? [0] : list),
      () => !alive.current,
    );
    if (result === "completed") onCompleted?.();
    if (alive.current) setState(result);
  }, [bus, unitConnection, cfgText, onBegun, onCompleted]);

  if (state === "confirm") {
    const windowUnitIsCentral = unitConnection?.unit === "central";
    const estimate = estimateText(estimatedSeconds(cfgText, units.length));
    const [only] = units;
    return (
      <FormCard title={t("common.dialog.confirm")}>
        <p>
          {units.length === 0 ? (
            <RichText i18nKey="cfg_uploader.confirm_card.transfer_to_no_units" />
          ) : units.length > 1 ? (
            <RichText i18nKey="cfg_uploader.confirm_card.transfer_to_units" values={{ units: units.length }} />
          ) : only === "central" ? (
            t("cfg_uploader.confirm_card.transfer_to_central_unit")
          ) : (
            <RichText i18nKey="cfg_uploader.confirm_card.transfer_to_module" values={{ module: zelkAddrToString(only) }} />
          )}
        </p>
        <p>{t("cfg_uploader.confirm_card.reset_information")}.</p>
        {notes.length > 0 && (
          <ul className="list-disc pl-6">
            {notes.map((note, i) => (
              <li key={i}>{note}</li>
            ))}
          </ul>
        )}
        {!windowUnitIsCentral && (
          <p>
            <RichText i18nKey={`cfg_uploader.confirm_card.estimated_time_${estimate.unit}`} values={{ time: estimate.time }} />
          </p>
        )}
        <Actions>
          <Button variant="secondary" onClick={() => onClose("cancelled")}>
            {t("common.button.cancel")}
          </Button>
          <Button variant="primary" onClick={() => void upload(units)}>
            {t("common.button.continue")}
          </Button>
        </Actions>
      </FormCard>
    );
  }

  if (state === "uploading") {
    const current = currentUnitIndex(progress);
    const currentUnit = current === undefined ? undefined : written[current];
    const heading =
      currentUnit === undefined
        ? t("cfg_uploader.uploading_card.uploading")
        : currentUnit === "central"
          ? t("cfg_uploader.uploading_card.uploading_to_central_unit")
          : t("cfg_uploader.uploading_card.uploading_to_address", { currentAddress: unitName(currentUnit) });
    return (
      <FormCard title={t("cfg_uploader.uploading_card.title")}>
        <p>{heading}...</p>
        <ProgressBar large value={overallProgress(progress)} />
        {written.length > 1 && <UnitList units={written} progress={progress} />}
      </FormCard>
    );
  }

  if (state === "completed") {
    return (
      <FormCard title={t("common.dialog.completed")}>
        <p>{t("cfg_uploader.completed_card.description")}.</p>
        <Icons.CheckCircle className="mx-auto size-16 text-zelk" />
        <Actions>
          <Button variant="primary" onClick={() => onClose("completed")}>
            {t("common.button.close")}
          </Button>
        </Actions>
      </FormCard>
    );
  }

  // The cards of a write that did not end as asked: give up, or write the same units again.
  const retryActions = (outcome: typeof state) => (
    <Actions>
      <Button variant="secondary" onClick={() => onClose(outcome)}>
        {t("common.button.cancel")}
      </Button>
      <Button variant="primary" onClick={() => void upload(written)}>
        {t("common.button.retry")}
      </Button>
    </Actions>
  );

  if (state === "notTaken") {
    return (
      <FormCard title={t("cfg_uploader.not_taken_card.title")}>
        <p>{t("cfg_uploader.not_taken_card.description")}:</p>
        <UnitList units={written} progress={progress} />
        <p>{t("cfg_uploader.error_card.partial_transfer")}.</p>
        {retryActions("notTaken")}
      </FormCard>
    );
  }

  return (
    <FormCard title={t("common.dialog.error")}>
      <p>{t("cfg_uploader.error_card.description")}:</p>
      <p>
        <strong>"{failureText(state)}"</strong>
      </p>
      <p>{t("cfg_uploader.error_card.partial_transfer")}.</p>
      <UnitList units={written} progress={progress} />
      {retryActions(state)}
    </FormCard>
  );
}
