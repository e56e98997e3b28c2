import { ChevronsUpDownIcon, SlidersHorizontalIcon } from "lucide-react";
import { Popover } from "radix-ui";
import { useCallback, useEffect, useMemo, useState } from "react";

import type { ConfigOption } from "@/core/chat-types";
import { groupModels, modelDisplayName } from "@/lib/model-groups";
import { usePrefs } from "@/stores/prefs-store";
import { Button } from "@/ui/button";
import { Command, CommandEmpty, CommandGroup, CommandInput, CommandItem, CommandList } from "@/ui/command";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { shownChoices, syncedCatalog } from "./model-catalog";

export interface ModelPickerProps {
  option: ConfigOption;
  onChange: (value: string) => void;
  onManageModels: () => void;
}

/** The session's model, chosen from the agent's list grouped by provider. */
export function ModelPicker({ option, onChange, onManageModels }: ModelPickerProps) {
  const { prefs, setPref } = usePrefs();
  const [open, setOpen] = useState(false);

  // Settings lists the models of the last session seen, so it needs no agent of its own.
  useEffect(() => {
    const next = syncedCatalog(prefs.modelCatalog, option.choices);
    if (next) setPref("modelCatalog", next);
  }, [option.choices, prefs.modelCatalog, setPref]);

  const groups = useMemo(
    () => groupModels(shownChoices(option.choices, prefs.disabledModels, option.currentValue)),
    [option.choices, option.currentValue, prefs.disabledModels],
  );

  // Once the list has marked its selection, which it does after its items are in.
  const scrollToSelected = useCallback((root: HTMLDivElement | null) => {
    if (!root) return;
    requestAnimationFrame(() =>
      root.querySelector('[cmdk-item][data-selected="true"]')?.scrollIntoView({ block: "nearest" }),
    );
  }, []);

  if (option.choices.length === 0) return null;
  const current = option.choices.find((c) => c.value === option.currentValue);
  const label = current ? modelDisplayName(current) : option.currentValue;
  const itemValue = (group: string, choice: { name: string; value: string }) => `${group} ${choice.name} ${choice.value}`;
  const currentItem = groups.flatMap(({ group, items }) =>
    items.filter((c) => c.value === option.currentValue).map((c) => itemValue(group, c)),
  )[0];

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Tooltip>
        <TooltipTrigger asChild>
          <Popover.Trigger asChild>
            <Button variant="ghost" size="sm" aria-label={`${option.name}: ${label}`} className="max-w-[280px] text-muted-foreground">
              <span className="truncate">{label}</span>
              <ChevronsUpDownIcon className="opacity-60" />
            </Button>
          </Popover.Trigger>
        </TooltipTrigger>
        <TooltipContent>{option.name}</TooltipContent>
      </Tooltip>
      <Popover.Portal>
        <Popover.Content
          data-slot="model-picker-content"
          side="top"
          align="start"
          sideOffset={6}
          className="z-50 w-80 overflow-hidden rounded-xl bg-popover text-popover-foreground shadow-md ring-1 ring-foreground/10 outline-none"
        >
          <Command
            label="Search models"
            // Opens on the model in use, so a long list shows where one is.
            defaultValue={currentItem}
            ref={scrollToSelected}
            className="rounded-none p-0"
          >
            <CommandInput placeholder="Search models" className="h-10" />
            <CommandList label="Models" className="max-h-80 p-1">
              <CommandEmpty>No models found.</CommandEmpty>
              {groups.map(({ group, items }) => (
                <CommandGroup
                  key={group}
                  heading={group}
                  className="**:[[cmdk-group-heading]]:text-[11px] **:[[cmdk-group-heading]]:uppercase"
                >
                  {items.map((choice) => (
                    <CommandItem
                      key={choice.value}
                      value={itemValue(group, choice)}
                      checked={choice.value === option.currentValue}
                      onSelect={() => {
                        setOpen(false);
                        onChange(choice.value);
                      }}
                    >
                      <span className="truncate">{modelDisplayName(choice)}</span>
                    </CommandItem>
                  ))}
                </CommandGroup>
              ))}
            </CommandList>
          </Command>
          <div className="border-t p-1">
            <Button
              variant="ghost"
              size="sm"
              className="w-full justify-start text-muted-foreground"
              onClick={() => {
                setOpen(false);
                onManageModels();
              }}
            >
              <SlidersHorizontalIcon />
              Manage models…
            </Button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
