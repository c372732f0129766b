import { ControlBox, useControlLook, type ControlProps } from "../DffNode";
import { controlName } from "../look";
import type { ClassProps } from "../schema";

// The picture data starts with the picture's class name and size.
const pictureHeaderLength = 12;

export function bmpDataUrl(pictureData: string): string {
  return `data:image/bmp;base64,${btoa(pictureData.slice(pictureHeaderLength))}`;
}

export function Image({ node }: ControlProps) {
  const props = node.props as ClassProps<"TImage">;
  const look = useControlLook(node, (p, log) => {
    if (node.children.length > 0) log(`Children not impelemented for TImage (${controlName(p)})`);
    return bmpDataUrl(props["Picture.Data"]);
  });
  return (
    <ControlBox node={node} look={look}>
      <img src={look.own} alt="DFF Image" style={{ display: "block" }} draggable={false} />
    </ControlBox>
  );
}
