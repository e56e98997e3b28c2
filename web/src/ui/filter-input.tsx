import { cva, type VariantProps } from "class-variance-authority";
import { SearchIcon } from "lucide-react";
import type { ComponentProps } from "react";

import { cn } from "@/lib/cn";

import { Input } from "./input";
import { InputGroup, InputGroupAddon } from "./input-group";

const filterInputVariants = cva("", {
  variants: {
    size: {
      // Small enough for a panel's header or the sidebar's column.
      sm: "h-7 [&_[data-slot=input]]:text-xs",
      default: "",
      lg: "h-10",
    },
  },
  defaultVariants: { size: "default" },
});

type FilterInputProps = Omit<ComponentProps<"input">, "size"> & VariantProps<typeof filterInputVariants>;

/**
 * The box a list is narrowed with as it is typed in, a magnifier in front. It is an input group
 * (data-slot "input-group") holding a kit input: the caller's `className` places and sizes the
 * row, every other prop (the accessible name, `type`, `value`, `onChange`) is the input's.
 */
function FilterInput({ className, size, ...props }: FilterInputProps) {
  return (
    <InputGroup data-size={size ?? "default"} className={cn(filterInputVariants({ size }), className)}>
      <InputGroupAddon>
        <SearchIcon aria-hidden className={cn(size === "sm" && "size-3.5")} />
      </InputGroupAddon>
      <Input {...props} />
    </InputGroup>
  );
}

export { FilterInput };
