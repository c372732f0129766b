import { cx } from "./cx";

export interface ProgressBarProps {
  value?: number; // 0 to 1; without it the bar runs endlessly
  large?: boolean;
  className?: string;
}

export function ProgressBar({ value, large, className }: ProgressBarProps) {
  const fraction = value === undefined || Number.isNaN(value) ? undefined : Math.min(1, Math.max(0, value));
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={fraction === undefined ? undefined : Math.round(fraction * 100)}
      className={cx("relative w-full overflow-hidden rounded-full bg-gray", large ? "h-3" : "h-1.5", className)}
    >
      {fraction === undefined ? (
        <div className="absolute inset-y-0 w-1/3 animate-indeterminate rounded-full bg-zelk" />
      ) : (
        <div className="h-full rounded-full bg-zelk transition-[width] duration-200" style={{ width: `${fraction * 100}%` }} />
      )}
    </div>
  );
}
