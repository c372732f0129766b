import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";

// Built with its children, never shown.
export function Container({ node }: ControlProps) {
  const look = useControlLook(node);
  return (
    <ControlBox node={node} look={look} style={{ display: "none" }}>
      <NodeChildren nodes={node.children} />
    </ControlBox>
  );
}
