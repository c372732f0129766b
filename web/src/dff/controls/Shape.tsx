import type { CSSProperties } from "react";
import { cssColor } from "../colors";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { controlName, type Props } from "../look";
import type { ClassProps } from "../schema";

function shapeStyle(p: Props, log: (message: string) => void): { outer: CSSProperties; square?: CSSProperties } {
  const props = p as ClassProps<"TShape">;
  const name = controlName(p);
  if (props["Brush.Style"] !== undefined && props["Brush.Style"] !== "bsSolid") {
    log(`Brush style '${props["Brush.Style"]}' not impelemented (${name})`);
  }
  if (props["Pen.Style"] !== undefined && props["Pen.Style"] !== "psSolid") {
    log(`Pen style '${props["Pen.Style"]}' not impelemented (${name})`);
  }
  if (props.Shape === "stRoundRect" || props.Shape === "stRoundSquare") {
    log(`Border radius for ShapeType '${props.Shape}' not impelemented (${name})`);
  }
  const drawn: CSSProperties = {
    borderStyle: "solid",
    borderWidth: props["Pen.Width"] ?? 1,
    borderColor: cssColor(props["Pen.Color"] ?? "clBlack", log),
    backgroundColor: cssColor(props["Brush.Color"] ?? "clWhite", log),
    boxSizing: "border-box",
  };
  switch (props.Shape) {
    case "stSquare":
    case "stCircle":
    case "stRoundSquare": {
      const side = Math.min(props.Width, props.Height);
      return {
        outer: {},
        square: {
          ...drawn,
          position: "absolute",
          width: side,
          height: side,
          left: (props.Width - side) / 2,
          top: (props.Height - side) / 2,
          borderRadius: props.Shape === "stCircle" ? "50%" : undefined,
        },
      };
    }
    case "stEllipse":
      return { outer: { ...drawn, borderRadius: "50%" } };
    default:
      return { outer: drawn };
  }
}

export function Shape({ node }: ControlProps) {
  const look = useControlLook(node, shapeStyle);
  return (
    <ControlBox node={node} look={look} style={look.own.outer}>
      {look.own.square && <div style={look.own.square} />}
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
