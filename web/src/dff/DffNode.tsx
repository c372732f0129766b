// Draws one checked form node as its class's control.

import type { CSSProperties, ReactNode } from "react";
import { useBuilt } from "./built";
import { controlLook, type Look, type Props } from "./look";
import type { FormNode } from "./tree";
import { Bevel } from "./controls/Bevel";
import { Checkbox } from "./controls/Checkbox";
import { Container } from "./controls/Container";
import { Form } from "./controls/Form";
import { GroupBox } from "./controls/GroupBox";
import { Image } from "./controls/Image";
import { Label } from "./controls/Label";
import { Line } from "./controls/Line";
import { NumberField } from "./controls/NumberField";
import { Panel } from "./controls/Panel";
import { Placeholder } from "./controls/Placeholder";
import { RadioGroup } from "./controls/RadioGroup";
import { Shape } from "./controls/Shape";
import { TabbedNotebook } from "./controls/TabbedNotebook";
import { TextField } from "./controls/TextField";
import { Version } from "./controls/Version";

export interface ControlProps {
  node: FormNode;
}

export function DffNode({ node }: ControlProps): ReactNode {
  switch (node.type) {
    case "TZELKForm":
      return <Form node={node} />;
    case "TVSVersion":
      return <Version node={node} />;
    case "TLabel":
      return <Label node={node} />;
    case "TImage":
      return <Image node={node} />;
    case "TContainer":
      return <Container node={node} />;
    case "TTabbedNotebook":
      return <TabbedNotebook node={node} />;
    case "TGroupBox":
      return <GroupBox node={node} />;
    case "TVSCheckbox":
      return <Checkbox node={node} />;
    case "TVSEdit":
    case "TVSEdit32":
      return <NumberField node={node} />;
    case "TVSText":
      return <TextField node={node} />;
    case "TVSRadioGroup":
      return <RadioGroup node={node} />;
    case "TShape":
      return <Shape node={node} />;
    case "TLine":
      return <Line node={node} />;
    case "TBevel":
      return <Bevel node={node} />;
    case "TPanel":
      return <Panel node={node} />;
    case "TOvcController":
    case "TZelkBus":
      return null;
    // A page outside a notebook, and every node that failed its check.
    default:
      return <Placeholder node={node} />;
  }
}

export function NodeChildren({ nodes }: { nodes: readonly FormNode[] }) {
  return nodes.map((child) => <DffNode key={child.key} node={child} />);
}

// The look common to all controls, with anything of the class's own built
// beside it in the same pass, so both log once.
export function useControlLook<T = undefined>(node: FormNode, own?: (props: Props, log: (m: string) => void) => T): Look & { own: T } {
  return useBuilt(node, (log) => ({ ...controlLook(node.type, node.props, log), own: own?.(node.props, log) as T }));
}

export interface ControlBoxProps {
  node: FormNode;
  look: Look;
  style?: CSSProperties;
  children?: ReactNode;
  onMouseEnter?: () => void;
  onMouseLeave?: () => void;
}

// The positioned element of a control, which clips its content.
export function ControlBox({ node, look, style, children, onMouseEnter, onMouseLeave }: ControlBoxProps) {
  return (
    <div
      data-type={node.type}
      title={look.title}
      style={style ? { ...look.style, ...style } : look.style}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onMouseLeave}
    >
      {children}
    </div>
  );
}
