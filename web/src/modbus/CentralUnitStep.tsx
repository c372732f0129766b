import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { centralUnits, type CentralUnit } from "./categories";
import { Choice } from "./Choice";
import { deviceDescription, deviceName } from "./texts";

// A click shows the choice before the step moves on.
export const autoAdvanceDelay = 300;

export function useAutoAdvance<T>(chosen: T | undefined, onSubmit: (value: T) => void) {
  const [value, setValue] = useState<T | undefined>(chosen);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const choose = (next: T) => {
    clearTimeout(timer.current);
    if (next === value) {
      onSubmit(next);
      return;
    }
    setValue(next);
    timer.current = setTimeout(() => onSubmit(next), autoAdvanceDelay);
  };
  return { value, choose };
}

export function CentralUnitStep({ chosen, onSubmit }: { chosen?: CentralUnit; onSubmit: (central: CentralUnit) => void }) {
  const { t } = useTranslation();
  const { value, choose } = useAutoAdvance(chosen, onSubmit);
  return (
    <section className="flex flex-col items-center gap-6" data-testid="modbus-step-central">
      <h1 className="text-2xl font-bold">{t("modbus_helper.central_title")}?</h1>
      <div className="flex flex-wrap justify-center gap-6">
        {centralUnits.map((central) => (
          <Choice
            key={central}
            device={central}
            large
            name={deviceName(central)}
            description={deviceDescription(t, central)}
            chosen={value === central}
            onChoose={() => choose(central)}
          />
        ))}
      </div>
      <Button variant="primary" disabled={!value} onClick={() => value && onSubmit(value)}>
        {t("common.button.continue")}
      </Button>
    </section>
  );
}
