import { useContext } from "react";
import { useTranslation } from "react-i18next";
import { Icons } from "../kit";
import { stripTexts, type DisplayedParam } from "./paramStrip";
import { ViewerLogContext } from "./ViewerLogContext";

export const paramStripHeight = 24;

const memoryGrounds = { RAM: "#1f5fbf", EEPROM: "#2e7d32", MEM: undefined } as const;

export function ParamStrip({ width, shown }: { width: number; shown: DisplayedParam | undefined }) {
  const { t } = useTranslation();
  const { entries, openLog } = useContext(ViewerLogContext);
  const texts = stripTexts(shown, { param: t("web_dff.param"), mask: t("web_dff.mask") });
  return (
    <div
      data-testid="param-strip"
      className="flex items-stretch gap-1 bg-gray-dark font-mono text-xs text-moon"
      style={{ width, height: paramStripHeight }}
    >
      <div
        data-testid="param-strip-memory"
        className="flex w-16 items-center justify-center font-bold text-white"
        style={{ backgroundColor: memoryGrounds[texts.memory] }}
      >
        {texts.memory}
      </div>
      <div data-testid="param-strip-address" className="flex items-center gap-3 px-2">
        {texts.address.map((text, i) => (
          <span key={i}>{text}</span>
        ))}
      </div>
      <div className="flex-1" />
      {entries.length > 0 && (
        <button
          type="button"
          data-testid="param-strip-errors"
          title="Errors when building DFF"
          onDoubleClick={openLog}
          className="flex items-center px-1 text-red"
        >
          <Icons.Error width={18} height={18} />
        </button>
      )}
    </div>
  );
}
