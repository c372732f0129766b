import type { CSSProperties } from "react";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import type { ClassProps } from "../schema";

const light = "white";
const dark = "#a0a0a0";

export function bevelStyle(shape: ClassProps<"TBevel">["Shape"], style: ClassProps<"TBevel">["Style"]): CSSProperties {
  const raised = style === "bsRaised";
  const [near, far] = raised ? [light, dark] : [dark, light];
  switch (shape) {
    case "bsFrame":
      return { border: `1px solid ${dark}` };
    // Double lines: the outer pixel as the border, the inner one as an inset shadow.
    case "bsTopLine":
      return { borderTop: `1px solid ${near}`, boxShadow: `inset 0 1px 0 ${far}` };
    case "bsLeftLine":
      return { borderLeft: `1px solid ${near}`, boxShadow: `inset 1px 0 0 ${far}` };
    case "bsBottomLine":
      return { borderBottom: `1px solid ${far}`, boxShadow: `inset 0 -1px 0 ${near}` };
    case "bsRightLine":
      return { borderRight: `1px solid ${far}`, boxShadow: `inset -1px 0 0 ${near}` };
    default:
      return { borderStyle: "solid", borderWidth: 1, borderColor: `${near} ${far} ${far} ${near}` };
  }
}

export function Bevel({ node }: ControlProps) {
  const props = node.props as ClassProps<"TBevel">;
  const look = useControlLook(node);
  return (
    <ControlBox node={node} look={look} style={bevelStyle(props.Shape, props.Style)}>
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
