import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import type { ClassProps } from "../schema";

// A frame keeps the legend's gap even without a caption.
export const zeroWidthSpace = "\u200b";
export const frameColor = "#646464";

export function GroupBox({ node }: ControlProps) {
  const props = node.props as ClassProps<"TGroupBox">;
  const look = useControlLook(node);
  return (
    <ControlBox node={node} look={look}>
      <fieldset style={{ position: "absolute", inset: 0, margin: 0, padding: 0, border: `1px solid ${frameColor}` }}>
        <legend style={{ marginLeft: 6, padding: "0 2px" }}>{props.Caption || zeroWidthSpace}</legend>
      </fieldset>
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
