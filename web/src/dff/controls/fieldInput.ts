// The look of the input inside a number or text field. A class, not inline
// style: a form of hundreds of fields would set each property on each input.
export const fieldInputClass =
  "absolute inset-0 box-border size-full border border-solid border-[#7a7a7a] bg-transparent px-[3px] py-0 text-inherit [font:inherit]";
