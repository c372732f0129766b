// Names and descriptions of the helper's values and devices.

import { displayNameKey } from "../catalogue/dataPointLookups";
import { productCatalogue } from "../catalogue/products";
import type { Translate } from "../catalogue/translate";
import { isFireCellValue, type ModbusDevice } from "./categories";

export function valueName(t: Translate, name: string, fireCell?: number): string {
  if (isFireCellValue(name)) {
    const text = t(`modbus_helper.firecell_data_point.display_name.${name}`);
    return fireCell === undefined ? text : `${text} ${fireCell}`;
  }
  const { pattern, numbers } = displayNameKey(name);
  return t(`modbus_helper.data_point.display_name.${pattern}`, {
    numbers,
    defaultValue: t(`data_point.display_name.${pattern}`, { numbers }),
  });
}

export function valueDescription(t: Translate, name: string): string {
  if (isFireCellValue(name)) return t(`modbus_helper.firecell_data_point.description.${name}`);
  const { pattern, numbers } = displayNameKey(name);
  return t(`modbus_helper.data_point.description.${pattern}`, { numbers, defaultValue: "" });
}

export const deviceName = (device: ModbusDevice | "NW7") => productCatalogue[device].displayName;

export const deviceDescription = (t: Translate, device: ModbusDevice | "NW7") => t(`common.zelk.device.${device}.description`);
