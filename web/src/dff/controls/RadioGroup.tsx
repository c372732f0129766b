import { BareRadio } from "../../kit";
import { useParameter } from "../bound";
import { cssColor } from "../colors";
import { kitRingOnLightGround } from "./kitOnForm";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { useDisplayParam } from "../DisplayParamContext";
import { depositMasked, extractMasked, parseMask } from "../mask";
import type { ClassProps } from "../schema";
import { defaultParameter, memoryOf } from "../unit";
import { frameColor, zeroWidthSpace } from "./GroupBox";

export interface RadioItem {
  label: string;
  // None when the item has no decimal value text: choosing it writes nothing.
  value: number | undefined;
}

const decimalText = /^\s*\d+\s*$/;

export function radioItems(props: ClassProps<"TVSRadioGroup">, log: (message: string) => void = () => {}): RadioItem[] {
  return props["Items.Strings"].map((label, i) => {
    const text = props["Values.Strings"][i];
    if (text !== undefined && decimalText.test(text)) return { label, value: Number(text) };
    log(`Radio item '${label}' has no decimal value (${props.Name})`);
    return { label, value: undefined };
  });
}

// Items fill the grid column by column.
export function radioGrid(itemCount: number, columns: number | undefined): { columns: number; rows: number } {
  const cols = Math.max(columns ?? 1, 1);
  return { columns: cols, rows: Math.max(Math.ceil(itemCount / cols), 1) };
}

export function RadioGroup({ node }: ControlProps) {
  const props = node.props as ClassProps<"TVSRadioGroup">;
  const look = useControlLook(node, (_, log) => ({
    items: radioItems(props, log),
    mask: parseMask(props.ParamMaskStr, 16),
    silent: props.SilentColor === undefined ? undefined : cssColor(props.SilentColor, log),
  }));
  const memory = memoryOf(props.MemoryType);
  const parameter = props.ParameterNr ?? defaultParameter;
  const { state, write } = useParameter(memory, parameter);
  const hover = useDisplayParam({ kind: "param", memory, parameter, mask: props.ParamMaskStr });
  const { items, mask } = look.own;
  const selected = state.status === "ok" ? extractMasked(state.value, mask, 16) : undefined;
  const grid = radioGrid(items.length, props.Columns);
  const background = state.status === "error" ? (look.own.silent ?? look.style.backgroundColor) : look.style.backgroundColor;

  return (
    <ControlBox node={node} look={look} style={{ backgroundColor: background }} {...hover}>
      <fieldset
        style={{
          position: "absolute",
          inset: 0,
          margin: 0,
          padding: "0 6px 4px",
          border: `1px solid ${frameColor}`,
          display: "grid",
          gridTemplateColumns: `repeat(${grid.columns}, 1fr)`,
          gridTemplateRows: `repeat(${grid.rows}, 1fr)`,
          gridAutoFlow: "column",
          alignItems: "center",
        }}
      >
        <legend style={{ marginLeft: 0, padding: "0 2px" }}>{props.Caption || zeroWidthSpace}</legend>
        <NodeChildren nodes={node.children} />
        {items.map((item, i) => (
          <label key={i} className={kitRingOnLightGround} style={{ display: "flex", alignItems: "center", gap: 4, minWidth: 0 }}>
            <BareRadio
              currentColorOnChecked
              name={props.Name}
              value={item.value === undefined ? "" : String(item.value)}
              checked={item.value !== undefined && selected === item.value}
              onChange={() => {
                if (state.status === "ok" && item.value !== undefined) write(depositMasked(state.value, item.value, mask, 16));
              }}
            />
            <span>{item.label}</span>
          </label>
        ))}
      </fieldset>
    </ControlBox>
  );
}
