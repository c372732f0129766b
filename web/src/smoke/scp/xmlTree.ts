/** An element of the tree that the SCP writer builds; attributes keep their order, absent ones are left out. */
export interface XmlElement {
  name: string;
  attributes: [string, string | undefined][];
  children: XmlElement[];
}

export const component = (attributes: [string, string | undefined][], children: XmlElement[] = []): XmlElement => ({
  name: "Component",
  attributes,
  children,
});

const escapes: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "\n": "&#10;",
  "\r": "&#13;",
  "\t": "&#9;",
};
// Characters that XML 1.0 cannot hold at all, not even as references: a file with one is unreadable.
const notXml = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const escapeAttribute = (value: string) => value.replace(notXml, "").replace(/[&<>"\n\r\t]/g, (c) => escapes[c]);

/**
 * XML text without a declaration: each element below the root on a line of its own, two blanks
 * a level, and the closing tag of an element with children on a line of its own.
 */
export function writeXml(root: XmlElement): string {
  const write = (element: XmlElement, depth: number): string => {
    const attributes = element.attributes
      .filter((entry): entry is [string, string] => entry[1] !== undefined)
      .map(([key, value]) => ` ${key}="${escapeAttribute(value)}"`)
      .join("");
    if (element.children.length === 0) return `<${element.name}${attributes}/>`;
    const children = element.children.map((child) => `\n${"  ".repeat(depth + 1)}${write(child, depth + 1)}`).join("");
    return `<${element.name}${attributes}>${children}\n${"  ".repeat(depth)}</${element.name}>`;
  };
  return write(root, 0);
}
