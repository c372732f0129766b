import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import type { ClassProps } from "../schema";

const justify = { taCenter: "center", taLeftJustify: "flex-start", taRightJustify: "flex-end" } as const;

export function hasPanelBorder(props: ClassProps<"TPanel">): boolean {
  return (
    (props.BevelInner !== undefined && props.BevelInner !== "bvNone") ||
    props.BevelOuter !== "bvNone" ||
    (props.BorderStyle !== undefined && props.BorderStyle !== "bsNone")
  );
}

export function Panel({ node }: ControlProps) {
  const props = node.props as ClassProps<"TPanel">;
  const look = useControlLook(node);
  return (
    <ControlBox
      node={node}
      look={look}
      style={{
        display: "flex",
        alignItems: "center",
        justifyContent: justify[props.Alignment ?? "taCenter"],
        border: hasPanelBorder(props) ? "1px solid black" : undefined,
      }}
    >
      {props.Caption !== undefined && <span style={{ lineHeight: 1.1 }}>{props.Caption}</span>}
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
