import { useTranslation } from "react-i18next";
import { Button } from "../kit";
import { deviceCategories, type CentralUnit, type ModbusDevice } from "./categories";
import { useAutoAdvance } from "./CentralUnitStep";
import { Choice } from "./Choice";
import { deviceDescription, deviceName } from "./texts";

interface DeviceGroup {
  heading: string;
  devices: { device: ModbusDevice; options?: ModbusDevice[] }[];
}

function deviceGroups(central: CentralUnit): DeviceGroup[] {
  const groups: DeviceGroup[] = [];
  if (central === "NQ8") groups.push({ heading: "module.system_firecell", devices: [{ device: "NQ8" }] });
  groups.push({
    heading: "module.damper",
    devices: [
      { device: "GZ5-1_004", options: ["GZ5-1_015", "GZ5-1_021", "GZ5-1_022", "GZ5-1_108", "GZ5-1_109"] },
      { device: "GZ5-0_004", options: ["GZ5-0_108", "GZ5-0_109"] },
    ],
  });
  groups.push({ heading: "module.io", devices: [{ device: "GV8" }, { device: "W63" }, { device: "W38" }, { device: "P49" }] });
  return groups;
}

export function DeviceStep({
  central,
  chosen,
  onBack,
  onSubmit,
}: {
  central: CentralUnit;
  chosen?: ModbusDevice;
  onBack: () => void;
  onSubmit: (device: ModbusDevice) => void;
}) {
  const { t } = useTranslation();
  const { value, choose } = useAutoAdvance(chosen, onSubmit);
  const describe = (device: ModbusDevice) =>
    device === "NQ8" ? t("modbus_helper.zk_vorqan_module_description") : deviceDescription(t, device);
  return (
    <section className="flex flex-col gap-6" data-testid="modbus-step-device">
      <h1 className="text-center text-2xl font-bold">{t("modbus_helper.module.module_title")}?</h1>
      {deviceGroups(central).map((group) => {
        const offered = new Set(
          group.devices.flatMap(({ device, options = [] }) => [device, ...options]).flatMap((d) => deviceCategories(central, d).map((c) => c.category)),
        );
        return (
          <div key={group.heading} className="flex gap-6 rounded-md bg-gray-dark p-4">
            <div className="w-56 shrink-0">
              <h2 className="mb-2 text-lg font-bold">{t(`modbus_helper.${group.heading}`)}</h2>
              <ul className="list-disc pl-5 text-sm">
                {[...offered].map((category) => (
                  <li key={category}>{t(`modbus_helper.category_displayname.${category}`)}</li>
                ))}
              </ul>
            </div>
            <div className="flex flex-wrap gap-4">
              {group.devices.map(({ device, options }) => (
                <div key={device} className="flex flex-col gap-2">
                  <Choice device={device} name={deviceName(device)} description={describe(device)} chosen={value === device} onChoose={() => choose(device)} />
                  {options && (
                    <div className="flex flex-col gap-2 pl-4">
                      <span className="text-sm font-bold">{t("modbus_helper.device_options")}</span>
                      {options.map((option) => (
                        <Choice
                          key={option}
                          device={option}
                          name={deviceName(option)}
                          description={describe(option)}
                          chosen={value === option}
                          onChoose={() => choose(option)}
                        />
                      ))}
                    </div>
                  )}
                </div>
              ))}
            </div>
          </div>
        );
      })}
      <div className="flex justify-center gap-2">
        <Button variant="secondary" onClick={onBack}>
          {t("common.button.back")}
        </Button>
        <Button variant="primary" disabled={!value} onClick={() => value && onSubmit(value)}>
          {t("common.button.continue")}
        </Button>
      </div>
    </section>
  );
}
