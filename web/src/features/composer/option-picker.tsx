import { ChevronsUpDownIcon } from "lucide-react";

import type { ConfigOption } from "@/core/chat-types";
import { Button } from "@/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from "@/ui/dropdown-menu";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

export interface OptionPickerProps {
  option: ConfigOption;
  onChange: (value: string) => void;
}

/** Agents name their choices in lower case ("build", "plan"); a label starts with a capital. */
export const capitalized = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** One session option the agent offers, such as its mode or thinking effort. */
export function OptionPicker({ option, onChange }: OptionPickerProps) {
  if (option.choices.length === 0) return null;
  const current = option.choices.find((c) => c.value === option.currentValue);
  const label = capitalized(current ? current.name : option.currentValue);
  return (
    <DropdownMenu>
      <Tooltip>
        <TooltipTrigger asChild>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm" aria-label={`${option.name}: ${label}`} className="text-muted-foreground">
              <span className="max-w-[160px] truncate">{label}</span>
              <ChevronsUpDownIcon className="opacity-60" />
            </Button>
          </DropdownMenuTrigger>
        </TooltipTrigger>
        <TooltipContent>{option.name}</TooltipContent>
      </Tooltip>
      <DropdownMenuContent side="top" align="start" className="max-h-[50vh] min-w-40">
        <DropdownMenuRadioGroup value={option.currentValue} onValueChange={onChange}>
          {option.choices.map((choice) => (
            <DropdownMenuRadioItem key={choice.value} value={choice.value}>
              {capitalized(choice.name)}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
