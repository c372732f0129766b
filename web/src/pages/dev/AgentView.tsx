import { useEffect, useState } from "react";
import { zelkAddrToString, type AgentState, type DataValue } from "../../api";
import { useConnection } from "../../connection/ZelkConnectionContext";
import { Checkbox } from "../../kit";
import { cx } from "../../kit/cx";
import { fieldText, fieldTime, inModuleOrder, isSilent } from "./agentFields";

const columns = ["Address", "Device Type", "FW Ver", "Variant", "Option", "Serial Nr"];
const fields = ["deviceType", "fwVer", "variant", "option", "serialNr"] as const;

function FieldCell({ field, showTimes }: { field: DataValue<unknown>; showTimes: boolean }) {
  const time = showTimes ? fieldTime(field) : undefined;
  return (
    <td className="px-3 py-1">
      <div className="flex justify-between gap-4">
        <span>{fieldText(field)}</span>
        {time && <span className="font-light text-moon-thin">{time}</span>}
      </div>
    </td>
  );
}

// The raw agent feed of a bus: every module with every field as it stands.
export function AgentView() {
  const bus = useConnection("bus", "request");
  const [state, setState] = useState<AgentState>();
  const [showSilent, setShowSilent] = useState(false);
  const [showTimes, setShowTimes] = useState(false);

  useEffect(() => bus?.subscribeAgent(setState), [bus]);

  if (!state) return <p className="p-6">Not connected</p>;

  return (
    <div className="flex flex-col gap-3 p-6">
      <div className="flex flex-wrap gap-3">
        <Checkbox checked={showSilent} onChange={(event) => setShowSilent(event.currentTarget.checked)}>
          Show silent
        </Checkbox>
        <Checkbox checked={showTimes} onChange={(event) => setShowTimes(event.currentTarget.checked)}>
          Show times
        </Checkbox>
        <Checkbox checked={state.active} disabled readOnly>
          Agent active
        </Checkbox>
      </div>
      <table className="w-fit border-collapse text-sm">
        <thead>
          <tr className="border-b border-moon-thin text-left">
            {columns.map((column) => (
              <th key={column} className="px-3 py-1 font-semibold">
                {column}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {inModuleOrder(state.modules).map(([addr, module]) => {
            const address = zelkAddrToString(addr);
            return (
              <tr key={address} className={cx("border-b border-gray", isSilent(module) && !showSilent && "hidden")}>
                <td className="px-3 py-1 font-roboto">{address}</td>
                {fields.map((name) => (
                  <FieldCell key={name} field={module[name]} showTimes={showTimes} />
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
