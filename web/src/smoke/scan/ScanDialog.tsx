// The bus scan: an explanation, then the agent's feed read while the agent goes
// through the bus, then the modules found and the project they make.

import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ZelkBusConnection } from "../../api/zelkBusConnection";
import { zelkAddrToString } from "../../api/zelkAddr";
import { RichText } from "../../i18n/RichText";
import { Button, CollapsibleSection, Dialog, DialogActions, DialogContent, DialogHeading, ProgressBar } from "../../kit";
import { ProjectSummary } from "../editor/ProjectSummary";
import type { Project } from "../project/project";
import { interpretAgentState, proposedProject, ScanFeedError, stepAfter, type ScanMemory, type ScanResult, type ScanStep } from "./busScan";

const emptyResult: ScanResult = { progress: 0, known: [], unknown: [], unidentified: [], askingAgain: [] };

export interface ScanDialogProps {
  /** The bus connection of the moment; the scan goes on over a new one. */
  bus: ZelkBusConnection | undefined;
  onClose: () => void;
  onCreate: (project: Project) => void;
}

export function ScanDialog({ bus, onClose, onCreate }: ScanDialogProps) {
  const { t } = useTranslation();
  const [step, setStep] = useState<ScanStep>("start");
  const [result, setResult] = useState<ScanResult>(emptyResult);
  // Kept over the feed's updates and a new bus connection: what each address answered before.
  const memory = useRef<ScanMemory>(new Map());

  useEffect(() => {
    if (step !== "scanning") return;
    if (!bus) return setStep("failure");
    return bus.subscribeAgent((state) => {
      try {
        const next = interpretAgentState(state, memory.current);
        setResult(next);
        setStep(stepAfter(next));
      } catch (error) {
        if (!(error instanceof ScanFeedError)) throw error;
        console.error("Failed to scan the bus:", error.message);
        setStep("failure");
      }
    });
  }, [step, bus]);

  const project = useMemo(() => proposedProject(t, result.known), [t, result.known]);
  const key = (name: string) => `smoke_configurator.module_scanning.${name}`;
  const modules = <ProjectSummary project={project} withCounts={false} rowsOpen />;
  const unknownList = (
    <ul className="pl-6 text-sm" aria-label={t(key("unknown_modules_heading"))}>
      {result.unknown.map(([productId, count]) => (
        <li key={productId} className="flex justify-between gap-3">
          <span>{productId}</span>
          <span>{count}</span>
        </li>
      ))}
    </ul>
  );

  const unidentifiedList = result.unidentified.length > 0 && (
    <CollapsibleSection defaultOpen title={t(key("unidentified_heading"))}>
      <ul className="pl-6 text-sm" aria-label={t(key("unidentified_heading"))}>
        {result.unidentified.map(({ address, error }) => (
          <li key={zelkAddrToString(address)} className="flex justify-between gap-3">
            <span>{zelkAddrToString(address)}</span>
            <span>{t(`common.zelk.error.${error}`)}</span>
          </li>
        ))}
      </ul>
    </CollapsibleSection>
  );

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-h-[90vh] w-[36rem]">
        <DialogHeading error={step === "failure"}>{t(key(`${step}_title`))}</DialogHeading>
        <div className="flex flex-col gap-2">
          <RichText i18nKey={key(`${step}_description`)} />
        </div>
        {(step === "start" || step === "scanning") && <p>{t(key("modules_need_addresses_explanation"))}</p>}
        {step === "scanning" && (
          <>
            <ProgressBar value={result.progress} />
            {result.askingAgain.length > 0 && (
              <p className="text-sm">{t(key("asking_again"), { zelkAddrs: result.askingAgain.map(zelkAddrToString).join(", ") })}</p>
            )}
            <CollapsibleSection title={t(key("scanning_progress_text"), { zelkAddr: zelkAddrToString(result.highestAddress) })}>
              <div className="flex flex-col gap-1 pl-5">
                {modules}
                {result.unknown.length > 0 && (
                  <>
                    <div className="mt-1 font-bold">{t(key("unknown_modules_heading"))}</div>
                    {unknownList}
                  </>
                )}
              </div>
            </CollapsibleSection>
          </>
        )}
        {step === "success" && modules}
        {(step === "success" || step === "failure") && result.unknown.length > 0 && (
          <CollapsibleSection defaultOpen title={t(key("unknown_modules_heading"))}>
            {unknownList}
          </CollapsibleSection>
        )}
        {(step === "success" || step === "failure") && unidentifiedList}
        <DialogActions>
          <Button variant="secondary" onClick={onClose}>
            {t("common.button.cancel")}
          </Button>
          {step === "start" && <Button variant="primary" onClick={() => setStep("scanning")}>{t("common.button.continue")}</Button>}
          {step === "success" && <Button variant="primary" onClick={() => onCreate(project)}>{t(key("import_button"))}</Button>}
        </DialogActions>
      </DialogContent>
    </Dialog>
  );
}
