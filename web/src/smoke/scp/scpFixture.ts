/**
 * An SCP document written out by hand: project "Hall" with a ZK:PELQA at 00:01 in fire cells 1
 * and 2 and a ZK:JUNDRA at 00:59 whose channel 2 is a fire-alarm input for fire cell 1.
 */
export const smallProjectScp = `<ZELK>
  <File Version="0"/>
  <Component Type="SmokeControlProject" Name="ZELK Control Project">
    <Component Type="TypeDataStorage" ClassHighestNumbers="TDamperModule=1&#10;TSmokeDetector=1&#10;TDamper=1&#10;"/>
    <Component Name="Hall" Type="SmokeControl" Watchdog="20">
      <Component Type="Functions" Description="Defines names and relations for input and output functionality" Name="Smoke Control I/O Functions">
        <Component Type="SetBit" Name="Standby Output" ComplementFunction="Standby Input" IconIndex="39"/>
        <Component Type="GetBit" Name="Standby Input" ComplementFunction="Standby Output" IconIndex="44"/>
        <Component Type="SetBit" Name="Fire Alarm Output" ComplementFunction="Fire Alarm Input" IconIndex="39"/>
        <Component Type="GetBit" Name="Fire Alarm Input" ComplementFunction="Fire Alarm Output" IconIndex="44"/>
        <Component Type="SetBit" Name="Damper Function Test Output" ComplementFunction="Damper Function Test Input" IconIndex="48"/>
        <Component Type="GetBit" Name="Damper Function Test Input" ComplementFunction="Damper Function Test Output" IconIndex="45"/>
        <Component Type="SetBit" Name="Damper Close Output" ComplementFunction="Damper Close Input" IconIndex="52"/>
        <Component Type="SetBit" Name="Damper All Closed Output" ComplementFunction="Damper Close Input" Operation="AND" IconIndex="52"/>
        <Component Type="SetBit" Name="Damper Open Output" ComplementFunction="Damper Open Input" InvertChildren="Yes" IconIndex="52"/>
        <Component Type="SetBit" Name="Damper All Open Output" ComplementFunction="Damper Open Input" InvertChildren="Yes" Operation="AND" IconIndex="52"/>
        <Component Type="GetBit" Name="Damper Close Input" ComplementFunction="Damper Close Output" IconIndex="51"/>
        <Component Type="GetBit" Name="Damper Open Input" ComplementFunction="Damper Open Output" InvertChildren="Yes" IconIndex="51"/>
        <Component Type="SetBit" Name="Detector Service Output" ComplementFunction="Detector Service Input" IconIndex="54"/>
        <Component Type="GetBit" Name="Detector Service Input" ComplementFunction="Detector Service Output" FirmwareFunction="Yes" IconIndex="64"/>
        <Component Type="SetBit" Name="Reset Detector Output" ComplementFunction="Reset Detector Input" FirmwareFunction="Yes" IconIndex="65"/>
        <Component Type="GetBit" Name="Reset Detector Input" ComplementFunction="Reset Detector Output" IconIndex="53"/>
        <Component Type="SetWord" Name="Set Damper Position" ComplementFunction="Get Damper Position" IconIndex="81"/>
        <Component Type="GetWord" Name="Get Damper Position" ComplementFunction="Set Damper Position" IconIndex="82"/>
        <Component Type="SetBit" Name="Damper Error Output" ComplementFunction="Damper Error Input" IconIndex="49"/>
        <Component Type="GetBit" Name="Damper Error Input" ComplementFunction="Damper Error Output" IconIndex="46"/>
        <Component Type="SetBit" Name="Detector Error Output" ComplementFunction="Detector Error Input" IconIndex="49"/>
        <Component Type="SetBit" Name="Detector Normal Operation Input" ComplementFunction="Detector Normal Operation Output" IconIndex="49"/>
        <Component Type="GetBit" Name="Detector Error Input" ComplementFunction="Detector Error Output" FirmwareFunction="Yes" IconIndex="46"/>
        <Component Type="SetBit" Name="Force Open Output" ComplementFunction="Force Open Input" IconIndex="52"/>
        <Component Type="GetBit" Name="Force Open Input" ComplementFunction="Force Open Output" IconIndex="51"/>
        <Component Type="GetBit" Name="Detector Fire Alarm Input" ComplementFunction="Detector Fire Alarm Output" FirmwareFunction="Yes" IconIndex="46"/>
        <Component Type="SetBit" Name="Communication Error Output" ComplementFunction="Communication Error Input" IconIndex="55"/>
        <Component Type="SetBit" Name="Communication Error Input" ComplementFunction="Communication Error Output" FirmwareFunction="Yes" IconIndex="62"/>
        <Component Type="WordOrLogic" Name="OR WORD" IoTypeName="Word" IconIndex="90"/>
        <Component Type="WordOrLogic" Name="AND WORD" IoTypeName="Word" IconIndex="87"/>
        <Component Type="BitOrLogic" Name="OR" IoTypeName="Bit" IconIndex="73"/>
        <Component Type="BitOrLogic" Name="AND" IoTypeName="Bit" IconIndex="74"/>
      </Component>
      <Component Type="SC_NQ8" Description="ZK:VORQAN Central Unit" Help="This is the Smoke System Controller" Hint="ZK:VORQAN Central Unit" PinCode="1234" Language="English" Name="ZK:VORQAN" ProductName="8NQ8:002" StationAddress="60" IP="192.168.0.10" Fire="True" SumAlarm="True">
        <Component Type="ZELK_OutputBit" Action="Damper Error Output" BitNumber="1" Description="Digital output 1" Name="OUT1" Parameter="56"/>
        <Component Type="ZELK_OutputBit" Action="Fire Alarm Output" BitNumber="2" Description="Digital output 2" FirmwareFunction="Yes" Name="OUT2" Parameter="56"/>
        <Component Type="ZELK_OutputBit" Action="Detector Service Output" BitNumber="3" Description="Digital output 3" Name="OUT3" Parameter="56"/>
        <Component Type="ZELK_OutputBit" BitNumber="4" Description="Digital output 4" Name="OUT4" Parameter="56"/>
        <Component Type="ZELK_InputBit" Action="Fire Alarm Input" BitNumber="1" Description="Digital Input 1" Name="IN1" Parameter="57"/>
        <Component Type="ZELK_InputBit" BitNumber="2" Description="Digital Input 2" Name="Fire Alarm Input Reset" Parameter="57"/>
        <Component Type="ZELK_InputBit" BitNumber="3" Description="Digital Input 3" Name="Night Mode Input" Parameter="57"/>
        <Component Type="ZELK_InputBit" BitNumber="4" Description="Digital Input 4" Name="Functional Test Input" Parameter="57"/>
        <Component Type="FireCell" ID="1" Name="Fire Cell 1" DamperFunctionTest.Time="0.5000000000000004" DamperFunctionTest.Weekdays="5">
${damperModule(10)}
        </Component>
        <Component Type="FireCell" ID="2" Name="Fire Cell 2" DamperFunctionTest.Input="Yes">
${damperModule(10)}
        </Component>
        <Component Type="IOModule" Name="ZK:JUNDRA" ID="io-1" Description="ZELK 4 DI/DO" Hint="ZK:JUNDRA (4x DI/DO)" ProductName="8GV8" StationAddress="59" GroupAddress="0">
          <Component Name="OUT1" NameIsPlaceholder="Yes" Description="Digital output 1" Action="" Type="ZELK_OutputBit" Parameter="8" BitNumber="1"/>
          <Component Name="Button" NameIsPlaceholder="No" Description="Digital output 2" Action="" Type="ZELK_OutputBit" Parameter="8" BitNumber="2"/>
          <Component Name="OUT3" NameIsPlaceholder="Yes" Description="Digital output 3" Action="" Type="ZELK_OutputBit" Parameter="8" BitNumber="3"/>
          <Component Name="OUT4" NameIsPlaceholder="Yes" Description="Digital output 4" Action="" Type="ZELK_OutputBit" Parameter="8" BitNumber="4"/>
          <Component Name="IN1" NameIsPlaceholder="Yes" Description="Digital input 1" Action="" Type="ZELK_InputBit" Parameter="9" BitNumber="1"/>
          <Component Name="Button" NameIsPlaceholder="No" Description="Digital input 2" Action="Fire Alarm Input" Type="ZELK_InputBit" Parameter="9" BitNumber="2">
            <Component Type="Reference" TargetID="1"/>
          </Component>
          <Component Name="IN3" NameIsPlaceholder="Yes" Description="Digital input 3" Action="" Type="ZELK_InputBit" Parameter="9" BitNumber="3"/>
          <Component Name="IN4" NameIsPlaceholder="Yes" Description="Digital input 4" Action="" Type="ZELK_InputBit" Parameter="9" BitNumber="4"/>
          <Component Type="ZELK_CommunicationErrorInput" Action="Communication Error Input" BitNumber="1" ID="comm-1" Parameter="128"/>
        </Component>
      </Component>
    </Component>
  </Component>
</ZELK>`;

function damperModule(depth: number): string {
  const at = (level: number, line: string) => " ".repeat(depth + 2 * level) + line;
  const rows = (level: number, table: [string, string, number, number][]) =>
    table.map(([type, action, bit, parameter]) =>
      at(level, `<Component Type="${type}" Action="${action}" BitNumber="${bit}" Parameter="${parameter}"/>`),
    );
  return [
    at(0, `<Component Type="DamperModule" ChildLocks="lkDelete,lkPosition,lkDrop,lkOperations,lkFunctions,lkCheckMarks" Description="" Help="Module for one damper and detector connection{$SVE}Spjällmodul för ett spjäll och anslutning av detektor" Hint="ZK:PELQA (1 Damper)" ID="damper-1" Name="ZK:PELQA" ProductName="8GZ5-1:004" StationAddress="1" GroupAddress="0">`),
    at(1, `<Component Type="Damper" Description="Damper without regulation" Name="Hall damper" UnitID="D1">`),
    ...rows(2, [
      ["ZELK_InputBit", "Damper Close Input", 9, 32],
      ["ZELK_InputBit", "Damper Open Input", 10, 32],
      ["ZELK_InputBit", "Damper Error Input", 4, 32],
      ["ZELK_OutputBit", "Damper Function Test Output", 5, 44],
      ["ZELK_InputBit", "Damper Function Test Input", 5, 32],
    ]),
    at(1, `</Component>`),
    at(1, `<Component Type="SmokeDetector" Description="Smoke Detector" Name="Detector" Enabled="No" UnitID="GV8">`),
    ...rows(2, [
      ["ZELK_InputBit", "Detector Fire Alarm Input", 14, 32],
      ["ZELK_InputBit", "Detector Error Input", 16, 32],
      ["ZELK_InputBit", "Detector Service Input", 15, 32],
      ["ZELK_OutputBit", "Reset Detector Output", 3, 44],
      ["ZELK_InputBit", "Detector Normal Operation Input", 13, 32],
    ]),
    at(1, `</Component>`),
    ...rows(1, [
      ["ZELK_OutputBit", "Damper Close Output", 4, 44],
      ["ZELK_OutputBit", "Force Open Output", 1, 44],
      ["ZELK_InputBit", "Standby Input", 1, 32],
      ["ZELK_InputBit", "Fire Alarm Input", 2, 32],
      ["ZELK_OutputBit", "Fire Alarm Output", 2, 44],
      ["ZELK_CommunicationErrorInput", "Communication Error Input", 2, 128],
    ]),
    at(0, `</Component>`),
  ].join("\n");
}
