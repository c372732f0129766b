import type { ComponentProps, ReactNode } from "react";
import { cx } from "./cx";

export function Card({ className, ...rest }: ComponentProps<"div">) {
  return <div className={cx("rounded-md bg-gray p-4 shadow-md", className)} {...rest} />;
}

export interface FormCardProps {
  title?: ReactNode;
  disabled?: boolean;
  className?: string;
  children?: ReactNode;
}

export function FormCard({ title, disabled, className, children }: FormCardProps) {
  return (
    <Card className={cx("flex flex-col gap-3", className)}>
      <div className={cx("text-sm font-bold tracking-wide uppercase", disabled ? "text-zelk-disabled" : "text-zelk")}>{title}</div>
      {children}
    </Card>
  );
}
