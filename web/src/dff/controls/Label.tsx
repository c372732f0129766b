import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import type { ClassProps } from "../schema";

const textAlign = { taLeftJustify: "left", taCenter: "center", taRightJustify: "right" } as const;

export function Label({ node }: ControlProps) {
  const props = node.props as ClassProps<"TLabel">;
  const look = useControlLook(node);
  return (
    <ControlBox node={node} look={look} style={{ textAlign: textAlign[props.Alignment ?? "taLeftJustify"] }}>
      {props.Caption}
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
