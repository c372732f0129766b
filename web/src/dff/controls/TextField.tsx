import { useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { useParameterString } from "../bound";
import { cssColor } from "../colors";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { useDisplayParam } from "../DisplayParamContext";
import type { ClassProps } from "../schema";
import { textRefusal, type TextRefusal } from "../textField";
import { defaultParameter } from "../unit";
import { fieldInputClass } from "./fieldInput";

export function TextField({ node }: ControlProps) {
  const { t } = useTranslation();
  const props = node.props as ClassProps<"TVSText">;
  const look = useControlLook(node, (_, log) => (props.SilentColor === undefined ? undefined : cssColor(props.SilentColor, log)));
  const start = props.ParameterNr ?? defaultParameter;
  // With children it is a plain box and binds nothing.
  const holdsChildren = node.children.length > 0;
  const { state, write } = useParameterString(start, !holdsChildren);
  const hover = useDisplayParam({ kind: "text", parameter: start });
  const readOnly = props.CommType === "ctRead";
  // As in number fields: Enter writes only a text changed since focus that
  // the unit does not already hold.
  const [edit, setEdit] = useState<{ changed: boolean; text: string } | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);

  if (holdsChildren) {
    return (
      <ControlBox node={node} look={look}>
        <NodeChildren nodes={node.children} />
      </ControlBox>
    );
  }
  const readText = state.status === "ok" ? state.value : "";
  const message = (refusal: TextRefusal | undefined) =>
    refusal === undefined
      ? ""
      : refusal.kind === "characters"
        ? t("web_dff.error.text_characters", { characters: refusal.characters })
        : t("web_dff.error.text_too_long", { max: refusal.max });
  // Only an edited text is judged, and only on Enter is it refused.
  const mark = (text: string) => input.current?.setCustomValidity(message(textRefusal(text)));
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      if (edit?.changed && edit.text !== readText) {
        // The unit would store a text it cannot hold cut or with "?": it stays here with its reason.
        const element = event.currentTarget;
        if (!element.checkValidity()) {
          element.reportValidity();
          return;
        }
        write(edit.text);
      }
      input.current?.blur();
    } else if (event.key === "Escape") {
      input.current?.blur();
    }
  };
  const background = state.status === "error" ? (look.own ?? look.style.backgroundColor) : look.style.backgroundColor;
  return (
    <ControlBox node={node} look={look} style={{ backgroundColor: background }} {...hover}>
      <input
        ref={input}
        type="text"
        readOnly={readOnly}
        value={edit?.text ?? readText}
        onFocus={() => {
          if (!readOnly) setEdit({ changed: false, text: readText });
        }}
        onBlur={() => {
          setEdit(undefined);
          input.current?.setCustomValidity("");
        }}
        onChange={(event) => {
          const text = event.target.value;
          setEdit((current) => current && { changed: true, text });
          mark(text);
        }}
        onKeyDown={onKeyDown}
        className={`${fieldInputClass} invalid:outline-2 invalid:outline-red`}
      />
    </ControlBox>
  );
}
