import { useState } from "react";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { fontLook, placement } from "../look";
import type { ClassProps } from "../schema";
import type { FormNode } from "../tree";

export const tabTrackHeight = 24;

function TabPage({ page }: { page: FormNode }) {
  const look = useControlLook(page);
  const given = placement(page.props);
  // A page without its own size fills the notebook below the track.
  const style = {
    ...given,
    right: given.width === undefined ? 0 : undefined,
    bottom: given.height === undefined ? 0 : undefined,
  };
  return (
    <ControlBox node={page} look={look} style={style}>
      <NodeChildren nodes={page.children} />
    </ControlBox>
  );
}

export function TabbedNotebook({ node }: ControlProps) {
  const look = useControlLook(node, (props, log) => fontLook(props, log, "TabFont"));
  const [active, setActive] = useState(0);
  const pages = node.children;
  const page = pages[active];
  return (
    <ControlBox node={node} look={look}>
      <div role="tablist" style={{ display: "flex", height: tabTrackHeight, alignItems: "flex-end", ...look.own }}>
        {pages.map((tab, index) => (
          <button
            key={tab.key}
            type="button"
            role="tab"
            aria-selected={index === active}
            onClick={() => setActive(index)}
            style={{
              height: index === active ? tabTrackHeight : tabTrackHeight - 2,
              padding: "0 10px",
              border: "1px solid #a0a0a0",
              borderBottom: index === active ? "none" : "1px solid #a0a0a0",
              borderRadius: "3px 3px 0 0",
              background: index === active ? "white" : "#e3e3e3",
              color: "inherit",
              font: "inherit",
              fontWeight: index === active ? 700 : undefined,
              cursor: "default",
            }}
          >
            {(tab.props as ClassProps<"TTabPage">).Caption}
          </button>
        ))}
      </div>
      {page && <TabPage key={page.key} page={page} />}
    </ControlBox>
  );
}
