import { useState } from "react";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { DisplayParamContext } from "../DisplayParamContext";
import { formAreaSize } from "../formArea";
import { ParamStrip } from "../ParamStrip";
import type { DisplayedParam } from "../paramStrip";

// The form root: the form area at 0,0 and the parameter strip beneath it.
export function Form({ node }: ControlProps) {
  const look = useControlLook(node);
  const [size] = useState(() => formAreaSize(node.props));
  const [shown, setShown] = useState<DisplayedParam | undefined>(undefined);
  return (
    <DisplayParamContext.Provider value={setShown}>
      <div style={{ position: "relative", width: size.width, height: size.height }}>
        <ControlBox node={node} look={look} style={{ left: 0, top: 0, right: undefined, bottom: undefined, ...size }}>
          <NodeChildren nodes={node.children} />
        </ControlBox>
      </div>
      <ParamStrip width={size.width} shown={shown} />
    </DisplayParamContext.Provider>
  );
}
