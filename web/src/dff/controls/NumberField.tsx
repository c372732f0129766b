import { useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import { useParameter, type Bound, type BoundValue } from "../bound";
import { cssColor } from "../colors";
import { ControlBox, NodeChildren, useControlLook, type ControlProps } from "../DffNode";
import { useDisplayParam } from "../DisplayParamContext";
import type { MaskWidth } from "../mask";
import {
  acceptTyping,
  committedValue,
  joinWords,
  limitSide,
  numberFieldSpec,
  shownNumber,
  shownText,
  splitWords,
  typingError,
} from "../numberField";
import type { ClassProps } from "../schema";
import { defaultParameter, memoryOf } from "../unit";
import { fieldInputClass } from "./fieldInput";


type EditProps = ClassProps<"TVSEdit">;

// The value of a 32-bit field: P is the high word, P + 1 the low one; an
// error on either is the field's.
function joined(high: Bound<number>, low: Bound<number>): Bound<number> {
  if (high.status === "error") return high;
  if (low.status === "error") return low;
  if (high.status === "ok" && low.status === "ok") return { status: "ok", value: joinWords(high.value, low.value) };
  return { status: "unread" };
}

function useFieldValue(props: EditProps, width: MaskWidth): { state: Bound<number>; write: (value: number) => void } {
  const memory = memoryOf(props.MemoryType);
  const parameter = props.ParameterNr ?? defaultParameter;
  const high = useParameter(memory, parameter);
  const low: BoundValue<number> = useParameter(memory, parameter + 1, width === 32);
  if (width === 16) return high;
  return {
    state: joined(high.state, low.state),
    // Two separate writes, high word first.
    write: (value) => {
      const [highWord, lowWord] = splitWords(value);
      high.write(highWord);
      low.write(lowWord);
    },
  };
}

export function NumberField({ node }: ControlProps) {
  const props = node.props as EditProps;
  const width: MaskWidth = node.type === "TVSEdit32" ? 32 : 16;
  const look = useControlLook(node, (_, log) => ({
    silent: props.SilentColor === undefined ? undefined : cssColor(props.SilentColor, log),
    min: cssColor(props.MinColor ?? "clWindow", log),
    max: cssColor(props.MaxColor ?? "clWindow", log),
  }));
  const [spec] = useState(() => numberFieldSpec(props, width));
  const { state, write } = useFieldValue(props, width);
  const readOnly = props.CommType === "ctRead";
  // The text while editing, and whether it was changed since the focus: Enter
  // on an untouched field writes nothing, so a value seen at focus never goes
  // back to the unit; Enter on a text the unit's value already shows writes
  // nothing either, so neither does its rounded shown value.
  const [edit, setEdit] = useState<{ changed: boolean; text: string } | undefined>(undefined);
  const input = useRef<HTMLInputElement>(null);
  const hover = useDisplayParam({
    kind: "param",
    memory: memoryOf(props.MemoryType),
    parameter: props.ParameterNr ?? defaultParameter,
    mask: props.ParamMaskStr,
  });

  const value = state.status === "ok" ? state.value : undefined;
  let background = look.style.backgroundColor;
  if (state.status === "error") {
    background = look.own.silent ?? background;
  } else {
    const side = limitSide({ minVal: props.MinVal, maxVal: props.MaxVal }, shownNumber(spec, value));
    if (side) background = look.own[side];
  }

  const mark = (text: string) => input.current?.setCustomValidity(typingError(spec, text) ?? "");
  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const taken = acceptTyping(spec, event.target.value);
    if (taken === undefined) return;
    // As an update of the state: a change may come before the focus's own update is drawn.
    setEdit((current) => current && { changed: true, text: taken });
    mark(taken);
  };
  const leave = () => input.current?.blur();
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      leave();
    } else if (event.key === "Enter") {
      if (!edit?.changed) {
        leave();
        return;
      }
      const element = event.currentTarget;
      if (!element.checkValidity()) {
        element.reportValidity();
        return;
      }
      if (state.status === "ok" && edit.text !== shownText(spec, state.value)) {
        const written = committedValue(spec, state.value, edit.text);
        if (written !== undefined) write(written);
      }
      leave();
    }
  };

  return (
    <ControlBox node={node} look={look} style={{ backgroundColor: background }} {...hover}>
      <input
        ref={input}
        type="text"
        inputMode={spec.numericType === "ntHexadecimal" ? "text" : "decimal"}
        readOnly={readOnly}
        value={edit?.text ?? shownText(spec, value)}
        onFocus={() => {
          // A field that only reads goes on showing what is read.
          if (readOnly) return;
          const text = shownText(spec, value);
          setEdit({ changed: false, text });
          mark(text);
        }}
        onBlur={() => {
          setEdit(undefined);
          input.current?.setCustomValidity("");
        }}
        onChange={onChange}
        onKeyDown={onKeyDown}
        className={`${fieldInputClass} invalid:outline-2 invalid:outline-red`}
      />
      {node.children.length > 0 && (
        <div style={{ position: "absolute", inset: 0, background: "transparent", pointerEvents: "none" }}>
          <NodeChildren nodes={node.children} />
        </div>
      )}
    </ControlBox>
  );
}
