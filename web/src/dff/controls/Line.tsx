import { cssColor } from "../colors";
import { ControlBox, useControlLook, type ControlProps } from "../DffNode";
import { linePoints, minLineNumbers } from "../line";
import { controlName } from "../look";
import type { ClassProps } from "../schema";

export function Line({ node }: ControlProps) {
  const look = useControlLook(node, (p, log) => {
    const props = p as ClassProps<"TLine">;
    if (props.Points.length < minLineNumbers) log(`TLine requires at least 2 points (${controlName(p)})`);
    if (node.children.length > 0) log(`Children not implemented for TLine (${controlName(p)})`);
    const width = props["Pen.Width"] ?? 1;
    return { points: linePoints(props.Points, width), width, color: cssColor(props["Pen.Color"] ?? "clBlack", log) };
  });
  const { points, width, color } = look.own;
  return (
    <ControlBox node={node} look={look} style={{ backgroundColor: "transparent" }}>
      <svg width="100%" height="100%" style={{ position: "absolute", inset: 0, overflow: "visible" }}>
        <polyline
          points={points}
          fill="none"
          stroke={color}
          strokeWidth={width}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </svg>
    </ControlBox>
  );
}
