import { useTypeEnquiry } from "../bound";
import { cssColor } from "../colors";
import { ControlBox, useControlLook, type ControlProps } from "../DffNode";
import { controlName } from "../look";
import type { ClassProps } from "../schema";

export const defaultVersionSize = { width: 180, height: 28 };

export function Version({ node }: ControlProps) {
  const props = node.props as ClassProps<"TVSVersion">;
  const look = useControlLook(node, (p, log) => {
    if (node.children.length > 0) log(`Children not impelemented for TVSVersion (${controlName(p)})`);
    return {
      known: cssColor(props.NotSilentColor ?? "clGreen", log),
      silent: cssColor(props.SilentColor ?? "clRed", log),
    };
  });
  const answer = useTypeEnquiry();
  return (
    <ControlBox
      node={node}
      look={look}
      style={{
        // Only a missing size takes the default; the control's own stays.
        ...(props.Width === undefined && { width: defaultVersionSize.width }),
        ...(props.Height === undefined && { height: defaultVersionSize.height }),
        borderRadius: 4,
        backgroundColor: answer.status === "ok" ? look.own.known : look.own.silent,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      {answer.status === "ok" ? answer.value : ""}
    </ControlBox>
  );
}
