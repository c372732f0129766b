import { useRef } from "react";
import { cx } from "./cx";
import { NumberPicker } from "./NumberPicker";

export interface PickedAddress {
  group?: number;
  station?: number;
}

export interface AddressPickerProps {
  id: string;
  value?: PickedAddress;
  onChange?: (address: PickedAddress) => void;
  label?: string;
  compact?: boolean;
  disabled?: boolean;
  disabledAddresses?: readonly { group: number; station: number }[];
  useOnlyDamperModuleAddresses?: boolean;
}

const groups = [0, 61, 62, 63];
const allStations = Array.from({ length: 63 }, (_, i) => i + 1);
const damperStations = allStations.slice(0, 59);

export function AddressPicker({
  id,
  value,
  onChange,
  label,
  compact,
  disabled,
  disabledAddresses = [],
  useOnlyDamperModuleAddresses,
}: AddressPickerProps) {
  const station = useRef<HTMLInputElement>(null);
  // A station 0 entry takes the whole group.
  const takenGroups = new Set(disabledAddresses.filter((a) => a.station === 0).map((a) => a.group));
  const takenStations = new Set(
    disabledAddresses.filter((a) => value?.group !== undefined && a.group === value.group).map((a) => a.station),
  );
  return (
    <div className={cx("flex flex-col", !compact && "my-2")}>
      {label && (
        <label htmlFor={`${id}-group`} className="mb-1 text-sm text-moon">
          {label}
        </label>
      )}
      <div className="flex items-center gap-1">
        <NumberPicker
          mode="single"
          id={`${id}-group`}
          options={groups}
          value={value?.group}
          disabledOptions={takenGroups}
          disabled={disabled}
          onSelect={(group) => onChange?.({ group, station: value?.station })}
          onOptionSelected={() => station.current?.focus()}
        />
        <span aria-hidden>:</span>
        <NumberPicker
          mode="single"
          id={`${id}-station`}
          ref={station}
          options={useOnlyDamperModuleAddresses ? damperStations : allStations}
          value={value?.station}
          disabledOptions={takenStations}
          disabled={disabled}
          onSelect={(s) => onChange?.({ group: value?.group, station: s })}
          onOptionSelected={() => station.current?.blur()}
        />
      </div>
    </div>
  );
}
