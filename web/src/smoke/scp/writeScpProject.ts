import { productCatalogue } from "../../catalogue/products";
import { fireCellsInUse } from "../project/modules";
import { newId } from "../project/newId";
import {
  isOutputAction,
  isInputAction,
  type DamperModule,
  type FireCell,
  type IoConnection,
  type IoModule,
  type Project,
  weekdayBitmap,
} from "../project/project";
import {
  centralIoTable,
  damperIoTable,
  damperModuleIoTable,
  defaultCentralIp,
  detectorIoTable,
  functionTable,
  hourFraction,
  logicFunctionTable,
  minuteFraction,
} from "./scpTables";
import { component, writeXml, type XmlElement } from "./xmlTree";

const text = (value: number | undefined) => (value === undefined ? undefined : String(value));

const bitRows = (rows: typeof damperIoTable) =>
  rows.map(([type, action, bit, parameter]) =>
    component([["Type", type], ["Action", action], ["BitNumber", text(bit)], ["Parameter", text(parameter)]]),
  );

function functionsElement(): XmlElement {
  return component(
    [
      ["Type", "Functions"],
      ["Description", "Defines names and relations for input and output functionality"],
      ["Name", "Smoke Control I/O Functions"],
    ],
    [
      ...functionTable.map(([type, name, complement, extra, icon]) =>
        component([["Type", type], ["Name", name], ["ComplementFunction", complement], ...extra, ["IconIndex", text(icon)]]),
      ),
      ...logicFunctionTable.map(([type, name, ioTypeName, icon]) =>
        component([["Type", type], ["Name", name], ["IoTypeName", ioTypeName], ["IconIndex", text(icon)]]),
      ),
    ],
  );
}

const productRecord = (productId: string) => {
  const record = productCatalogue[productId as keyof typeof productCatalogue];
  if (record === undefined) throw new Error(`No catalogue entry for ${productId}`);
  return record;
};

function damperModuleElement(module: DamperModule): XmlElement {
  const product = productRecord(module.productId);
  const enabled = (on: boolean) => (on ? undefined : "No");
  return component(
    [
      ["Type", "DamperModule"],
      ["ChildLocks", "lkDelete,lkPosition,lkDrop,lkOperations,lkFunctions,lkCheckMarks"],
      ["Description", ""],
      ["Help", product.help],
      ["Hint", product.hint],
      ["ID", module.id],
      ["Name", product.displayName],
      ["ProductName", product.productName],
      ["StationAddress", text(module.address.station)],
      ["GroupAddress", text(module.address.group)],
    ],
    [
      ...module.dampers.map((damper, i) =>
        component(
          [
            ["Type", "Damper"],
            ["Description", "Damper without regulation"],
            ["Name", damper.name || `Damper ${i + 1}`],
            ["Enabled", enabled(damper.enabled)],
            ["UnitID", `D${i + 1}`],
          ],
          bitRows(damperIoTable),
        ),
      ),
      component(
        [
          ["Type", "SmokeDetector"],
          ["Description", "Smoke Detector"],
          // An alarm point switched on without a name (as a read may leave it) keeps its empty name;
          // "Detector" would read back as its name.
          ["Name", module.alarm.enabled ? module.alarm.name : module.alarm.name || "Detector"],
          ["Enabled", enabled(module.alarm.enabled)],
          ["UnitID", "GV8"],
        ],
        bitRows(detectorIoTable),
      ),
      ...bitRows(damperModuleIoTable),
    ],
  );
}

function fireCellElement(fireCell: FireCell, dampers: readonly DamperModule[]): XmlElement {
  const test = fireCell.functionTestSettings;
  const testAttributes: [string, string][] =
    test.option === "modbus_input"
      ? [["DamperFunctionTest.Input", "Yes"]]
      : (() => {
          const [hours, minutes] = test.selectedTime.split(":").map(Number);
          return [
            ["DamperFunctionTest.Time", String(hours * hourFraction + minutes * minuteFraction)],
            ["DamperFunctionTest.Weekdays", String(weekdayBitmap(test.selectedDays))],
          ];
        })();
  return component(
    [["Type", "FireCell"], ["ID", String(fireCell.id)], ["Name", `Fire Cell ${fireCell.id}`], ...testAttributes],
    dampers.filter((module) => module.associatedFirecells.includes(fireCell.id)).map(damperModuleElement),
  );
}

const references = (connection: IoConnection) =>
  connection.associatedFirecellIds.map((id) => component([["Type", "Reference"], ["TargetID", String(id)]]));

interface Channel {
  placeholder: string;
  description: string;
  action: string;
  output: boolean;
  parameter: number;
  bitNumber: number;
  withReferences: boolean;
  bidirectional?: boolean;
}

function channelElement(connection: IoConnection, channel: Channel): XmlElement {
  return component(
    [
      ["Name", connection.name || channel.placeholder],
      ["NameIsPlaceholder", connection.name === "" ? "Yes" : "No"],
      ["Description", channel.description],
      ["Action", channel.action],
      ["Type", channel.output ? "ZELK_OutputBit" : "ZELK_InputBit"],
      ["Parameter", String(channel.parameter)],
      ["BitNumber", String(channel.bitNumber)],
      ["Bidirectional", channel.bidirectional ? "Yes" : undefined],
    ],
    channel.withReferences ? references(connection) : [],
  );
}

/**
 * A channel written twice, once as output and once as input, each carrying the action that fits it.
 * A channel without an action keeps its fire cells on the output element, where its name is read from.
 */
function splitChannels(connections: readonly IoConnection[]): XmlElement[] {
  const outputs = connections.map((connection) => {
    const fits = isOutputAction(connection.action);
    return channelElement(connection, {
      placeholder: `OUT${connection.position}`,
      description: `Digital output ${connection.position}`,
      action: fits ? connection.action : "",
      output: true,
      parameter: 8,
      bitNumber: connection.position,
      withReferences: fits || connection.action === "",
    });
  });
  const inputs = connections.map((connection) => {
    const fits = isInputAction(connection.action);
    return channelElement(connection, {
      placeholder: `IN${connection.position}`,
      description: `Digital input ${connection.position}`,
      action: fits ? connection.action : "",
      output: false,
      parameter: 9,
      bitNumber: connection.position,
      withReferences: fits,
    });
  });
  return [...outputs, ...inputs];
}

const channelsPerFolder = 8;

function channelElements(module: IoModule): XmlElement[] {
  const { connections } = module;
  switch (module.productId) {
    case "W38": {
      const channels = connections.map((connection) =>
        channelElement(connection, {
          placeholder: `IO${connection.position}`,
          description: `Digital I/O ${connection.position}`,
          action: connection.action,
          output: connection.type === "output" || connection.type === "relay" || isOutputAction(connection.action),
          parameter: 11 - Math.floor((connection.position - 1) / 16),
          bitNumber: 1 + ((connection.position - 1) % 16),
          withReferences: true,
          bidirectional: true,
        }),
      );
      const folders: XmlElement[] = [];
      for (let k = 0; k * channelsPerFolder < channels.length; k += 1) {
        folders.push(
          component(
            [["Name", `I/O ${channelsPerFolder * k + 1}-${channelsPerFolder * k + channelsPerFolder}`], ["Type", "Folder"]],
            channels.slice(k * channelsPerFolder, (k + 1) * channelsPerFolder),
          ),
        );
      }
      return folders;
    }
    case "W63":
      return connections.map((connection) => {
        const input = connection.type === "input";
        return channelElement(connection, {
          placeholder: `${input ? "IN" : "OUT"}${connection.position}`,
          description: `Digital ${input ? "input" : "output"} ${connection.position}`,
          action: connection.action,
          output: !input,
          parameter: input ? 9 : 8,
          bitNumber: connection.position,
          withReferences: true,
        });
      });
    case "P49": {
      const relays = connections.filter(({ type }) => type === "relay");
      return [
        ...relays.map((connection) =>
          channelElement(connection, {
            placeholder: `RELAY${connection.position}`,
            description: `Relay output ${connection.position}`,
            action: connection.action,
            output: true,
            parameter: 8,
            bitNumber: connection.position + 4,
            withReferences: true,
          }),
        ),
        ...splitChannels(connections.filter(({ type }) => type !== "relay")),
      ];
    }
    case "GV8":
      return splitChannels(connections);
  }
}

function ioModuleElement(module: IoModule, index: number): XmlElement {
  const product = productRecord(module.productId);
  return component(
    [
      ["Type", "IOModule"],
      ["Name", product.displayName],
      ["ID", module.id],
      ["Description", product.help],
      ["Hint", product.hint],
      ["ProductName", product.productName],
      ["StationAddress", text(module.address.station)],
      ["GroupAddress", text(module.address.group)],
    ],
    [
      ...channelElements(module),
      component([
        ["Type", "ZELK_CommunicationErrorInput"],
        ["Action", "Communication Error Input"],
        ["BitNumber", String(index + 1)],
        ["ID", newId()],
        ["Parameter", "128"],
      ]),
    ],
  );
}

function centralUnitElement(project: Project, ip: string | undefined): XmlElement {
  const { settings } = project;
  const flag = (on: boolean) => (on ? "True" : undefined);
  const dampers = project.modules.filter((module): module is DamperModule => module.type === "Damper");
  const ioModules = project.modules.filter((module): module is IoModule => module.type === "IO");
  return component(
    [
      ["Type", "SC_NQ8"],
      ["Description", "ZK:VORQAN Central Unit"],
      ["Help", "This is the Smoke System Controller"],
      ["Hint", "ZK:VORQAN Central Unit"],
      ["PinCode", settings.pin],
      ["Language", settings.language],
      ["Name", "ZK:VORQAN"],
      ["ProductName", "8NQ8:002"],
      ["StationAddress", "60"],
      ["IP", ip ?? defaultCentralIp],
      ["Fire", flag(settings.do4.fire)],
      ["FunctionTest", flag(settings.do4.functionTest)],
      ["Night", flag(settings.do4.nightMode)],
      ["SumAlarm", flag(settings.do4.sumAlarm)],
    ],
    [
      ...centralIoTable.map(([type, action, bit, description, firmware, name, parameter]) =>
        component([
          ["Type", type],
          ["Action", action],
          ["BitNumber", String(bit)],
          ["Description", description],
          ["FirmwareFunction", firmware],
          ["Name", name],
          ["Parameter", String(parameter)],
        ]),
      ),
      ...fireCellsInUse(project).map((fireCell) => fireCellElement(fireCell, dampers)),
      ...ioModules.map(ioModuleElement),
    ],
  );
}

/** The project as an SCP document, the desktop program's project file. */
export function writeScpProject(project: Project, centralIp?: string): string {
  const root: XmlElement = {
    name: "ZELK",
    attributes: [],
    children: [
      { name: "File", attributes: [["Version", "0"]], children: [] },
      component(
        [["Type", "SmokeControlProject"], ["Name", "ZELK Control Project"]],
        [
          component([
            ["Type", "TypeDataStorage"],
            ["ClassHighestNumbers", "TDamperModule=1\nTSmokeDetector=1\nTDamper=1\n"],
          ]),
          component(
            [["Name", project.settings.projectName], ["Type", "SmokeControl"], ["Watchdog", String(project.settings.watchdogTimeout)]],
            [functionsElement(), centralUnitElement(project, centralIp)],
          ),
        ],
      ),
    ],
  };
  return writeXml(root);
}
