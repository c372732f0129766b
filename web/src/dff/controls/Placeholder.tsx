import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";

// A node that failed its check, or a tab page outside a notebook.
export function Placeholder({ node }: ControlProps) {
  const look = useControlLook(node);
  return (
    <ControlBox node={node} look={look} style={{ outline: "1px dotted black", outlineOffset: -1, backgroundColor: "white" }}>
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
