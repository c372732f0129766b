import { BareCheckbox } from "../../kit";
import { useParameterBit } from "../bound";
import { cssColor } from "../colors";
import { kitRingOnLightGround } from "./kitOnForm";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { useDisplayParam } from "../DisplayParamContext";
import { maskBitPositions, parseMask } from "../mask";
import type { ClassProps } from "../schema";
import { defaultParameter, memoryOf } from "../unit";

export function Checkbox({ node }: ControlProps) {
  const props = node.props as ClassProps<"TVSCheckbox">;
  const look = useControlLook(node, (_, log) => {
    const bits = maskBitPositions(parseMask(props.ParamMaskStr, 16), 16);
    // A mask of several bits binds its lowest one.
    if (bits.length > 1) log("Multiple bit bitmask used in useParameterBit");
    const color = (value: unknown) => (value === undefined ? undefined : cssColor(value, log));
    return {
      bit: bits[0] ?? 0,
      silent: color(props.SilentColor),
      stateColors: props.ActiveColor !== props.PassiveColor ? { on: color(props.ActiveColor), off: color(props.PassiveColor) } : undefined,
    };
  });
  const memory = memoryOf(props.MemoryType);
  const parameter = props.ParameterNr ?? defaultParameter;
  const { state, write } = useParameterBit(memory, parameter, look.own.bit);
  const hover = useDisplayParam({ kind: "param", memory, parameter, mask: props.ParamMaskStr });

  let caption = props.Caption;
  let background = look.style.backgroundColor;
  if (state.status === "ok") {
    caption = state.value ? (props.ActiveCaption ?? props.Caption) : (props.PassiveCaption ?? props.Caption);
    const stateColor = state.value ? look.own.stateColors?.on : look.own.stateColors?.off;
    if (stateColor) background = stateColor;
  } else if (state.status === "error") {
    background = look.own.silent ?? background;
  }
  const checked = state.status === "ok" && state.value;
  const captionFirst = props.Alignment === "taLeftJustify";
  return (
    <ControlBox node={node} look={look} style={{ backgroundColor: background }} {...hover}>
      <label
        className={kitRingOnLightGround}
        style={{
          display: "flex",
          flexDirection: captionFirst ? "row-reverse" : "row",
          justifyContent: captionFirst ? "flex-end" : "flex-start",
          alignItems: "center",
          gap: 4,
          height: "100%",
        }}
      >
        <BareCheckbox
          currentColorOnChecked
          checked={checked}
          disabled={props.CommType === "ctRead"}
          onChange={(event) => write(event.target.checked)}
        />
        <span>{caption}</span>
      </label>
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
