export { AddressPicker, type AddressPickerProps, type PickedAddress } from "./AddressPicker";
export { BingoContainer, BingoNumber, type BingoNumberProps } from "./Bingo";
export { Button, CloseButton, FileOpenButton, type ButtonProps, type ButtonVariant, type FileOpenButtonProps } from "./Button";
export { ButtonGroup, type ButtonGroupOption, type ButtonGroupProps } from "./ButtonGroup";
export { ButtonToggle, type ButtonToggleProps } from "./ButtonToggle";
export { Card, FormCard, type FormCardProps } from "./Card";
export { BareCheckbox, Checkbox, type BareCheckboxProps, type CheckboxProps } from "./Checkbox";
export { CollapsibleSection, type CollapsibleSectionProps } from "./CollapsibleSection";
export {
  Dialog,
  DialogActions,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogHeading,
  DialogTrigger,
  type DialogContentProps,
  type DialogProps,
  type DialogTriggerProps,
} from "./Dialog";
export { HFlex } from "./HFlex";
export { Icons, type IconProps } from "./icons";
export { Input, type InputProps } from "./Input";
export { Layer, LayerRoot } from "./LayerRoot";
export { Link, type LinkProps } from "./Link";
export { NumberPicker, type NumberPickerProps, type RangesNumberPickerProps, type SingleNumberPickerProps } from "./NumberPicker";
export { formatPickerNumber, formatRanges, parseRanges } from "./numberRanges";
export { ProgressBar, type ProgressBarProps } from "./ProgressBar";
export { BareRadio, Radio, RadioImage, type BareRadioProps, type RadioImageProps, type RadioProps } from "./Radio";
export { Select, type SelectOption, type SelectProps } from "./Select";
export { TextField, formatErrorFallback, type TextFieldErrorKind, type TextFieldProps, type TextFieldState } from "./TextField";
export { LargeTooltip, Tooltip, type LargeTooltipProps, type TooltipEnabled, type TooltipProps } from "./Tooltip";
