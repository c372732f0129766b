/** The fixed parts of an SCP document that the desktop program expects in every project. */

type FunctionRow = [type: string, name: string, complement: string, extra: [string, string][], icon: number];

export const functionTable: FunctionRow[] = [
  ["SetBit", "Standby Output", "Standby Input", [], 39],
  ["GetBit", "Standby Input", "Standby Output", [], 44],
  ["SetBit", "Fire Alarm Output", "Fire Alarm Input", [], 39],
  ["GetBit", "Fire Alarm Input", "Fire Alarm Output", [], 44],
  ["SetBit", "Damper Function Test Output", "Damper Function Test Input", [], 48],
  ["GetBit", "Damper Function Test Input", "Damper Function Test Output", [], 45],
  ["SetBit", "Damper Close Output", "Damper Close Input", [], 52],
  ["SetBit", "Damper All Closed Output", "Damper Close Input", [["Operation", "AND"]], 52],
  ["SetBit", "Damper Open Output", "Damper Open Input", [["InvertChildren", "Yes"]], 52],
  ["SetBit", "Damper All Open Output", "Damper Open Input", [["InvertChildren", "Yes"], ["Operation", "AND"]], 52],
  ["GetBit", "Damper Close Input", "Damper Close Output", [], 51],
  ["GetBit", "Damper Open Input", "Damper Open Output", [["InvertChildren", "Yes"]], 51],
  ["SetBit", "Detector Service Output", "Detector Service Input", [], 54],
  ["GetBit", "Detector Service Input", "Detector Service Output", [["FirmwareFunction", "Yes"]], 64],
  ["SetBit", "Reset Detector Output", "Reset Detector Input", [["FirmwareFunction", "Yes"]], 65],
  ["GetBit", "Reset Detector Input", "Reset Detector Output", [], 53],
  ["SetWord", "Set Damper Position", "Get Damper Position", [], 81],
  ["GetWord", "Get Damper Position", "Set Damper Position", [], 82],
  ["SetBit", "Damper Error Output", "Damper Error Input", [], 49],
  ["GetBit", "Damper Error Input", "Damper Error Output", [], 46],
  ["SetBit", "Detector Error Output", "Detector Error Input", [], 49],
  ["SetBit", "Detector Normal Operation Input", "Detector Normal Operation Output", [], 49],
  ["GetBit", "Detector Error Input", "Detector Error Output", [["FirmwareFunction", "Yes"]], 46],
  ["SetBit", "Force Open Output", "Force Open Input", [], 52],
  ["GetBit", "Force Open Input", "Force Open Output", [], 51],
  ["GetBit", "Detector Fire Alarm Input", "Detector Fire Alarm Output", [["FirmwareFunction", "Yes"]], 46],
  ["SetBit", "Communication Error Output", "Communication Error Input", [], 55],
  ["SetBit", "Communication Error Input", "Communication Error Output", [["FirmwareFunction", "Yes"]], 62],
];

export const logicFunctionTable: [type: string, name: string, ioTypeName: string, icon: number][] = [
  ["WordOrLogic", "OR WORD", "Word", 90],
  ["WordOrLogic", "AND WORD", "Word", 87],
  ["BitOrLogic", "OR", "Bit", 73],
  ["BitOrLogic", "AND", "Bit", 74],
];

export const centralIoTable: [type: string, action: string | undefined, bit: number, description: string, firmware: string | undefined, name: string, parameter: number][] = [
  ["ZELK_OutputBit", "Damper Error Output", 1, "Digital output 1", undefined, "OUT1", 56],
  ["ZELK_OutputBit", "Fire Alarm Output", 2, "Digital output 2", "Yes", "OUT2", 56],
  ["ZELK_OutputBit", "Detector Service Output", 3, "Digital output 3", undefined, "OUT3", 56],
  ["ZELK_OutputBit", undefined, 4, "Digital output 4", undefined, "OUT4", 56],
  ["ZELK_InputBit", "Fire Alarm Input", 1, "Digital Input 1", undefined, "IN1", 57],
  ["ZELK_InputBit", undefined, 2, "Digital Input 2", undefined, "Fire Alarm Input Reset", 57],
  ["ZELK_InputBit", undefined, 3, "Digital Input 3", undefined, "Night Mode Input", 57],
  ["ZELK_InputBit", undefined, 4, "Digital Input 4", undefined, "Functional Test Input", 57],
];

type BitRow = [type: string, action: string, bit: number, parameter: number];

export const damperIoTable: BitRow[] = [
  ["ZELK_InputBit", "Damper Close Input", 9, 32],
  ["ZELK_InputBit", "Damper Open Input", 10, 32],
  ["ZELK_InputBit", "Damper Error Input", 4, 32],
  ["ZELK_OutputBit", "Damper Function Test Output", 5, 44],
  ["ZELK_InputBit", "Damper Function Test Input", 5, 32],
];

export const detectorIoTable: BitRow[] = [
  ["ZELK_InputBit", "Detector Fire Alarm Input", 14, 32],
  ["ZELK_InputBit", "Detector Error Input", 16, 32],
  ["ZELK_InputBit", "Detector Service Input", 15, 32],
  ["ZELK_OutputBit", "Reset Detector Output", 3, 44],
  ["ZELK_InputBit", "Detector Normal Operation Input", 13, 32],
];

export const damperModuleIoTable: BitRow[] = [
  ["ZELK_OutputBit", "Damper Close Output", 4, 44],
  ["ZELK_OutputBit", "Force Open Output", 1, 44],
  ["ZELK_InputBit", "Standby Input", 1, 32],
  ["ZELK_InputBit", "Fire Alarm Input", 2, 32],
  ["ZELK_OutputBit", "Fire Alarm Output", 2, 44],
  ["ZELK_CommunicationErrorInput", "Communication Error Input", 2, 128],
];

/** The desktop program keeps a day's time as a fraction of a day with these factors. */
export const hourFraction = 0.0416666666666667;
export const minuteFraction = 0.000694444444444;

export const defaultCentralIp = "192.168.0.234";
