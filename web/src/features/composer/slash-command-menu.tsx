import { useEffect, useRef } from "react";

import type { CommandInfo } from "@/features/session/chat-types";
import { Command, CommandItem, CommandList } from "@/ui/command";

export interface SlashCommandMenuProps {
  commands: readonly CommandInfo[];
  selectedIndex: number;
  onHover: (index: number) => void;
  onPick: (command: CommandInfo) => void;
}

const itemValue = (index: number) => `command-${index}`;

/**
 * The agent's commands matching the draft. The focus stays in the text box,
 * which drives the selection; the list only shows it and takes the mouse.
 */
export function SlashCommandMenu({ commands, selectedIndex, onHover, onPick }: SlashCommandMenuProps) {
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    list.current?.querySelector(`[data-value="${itemValue(selectedIndex)}"]`)?.scrollIntoView({ block: "nearest" });
  }, [selectedIndex]);

  if (commands.length === 0) {
    return (
      <div className="mx-auto mb-2 w-full max-w-[896px]">
        <p role="status" className="w-fit rounded-lg border bg-popover px-3 py-2 text-xs text-muted-foreground shadow-sm">
          No matching commands.
        </p>
      </div>
    );
  }

  return (
    <div className="mx-auto mb-2 w-full max-w-[896px]">
      <Command
        shouldFilter={false}
        value={itemValue(selectedIndex)}
        onValueChange={(value) => onHover(Number(value.slice("command-".length)))}
        className="size-auto rounded-lg border shadow-sm"
      >
        <CommandList ref={list} label="Commands" className="max-h-64">
          {commands.map((command, index) => (
            <CommandItem
              key={command.name}
              value={itemValue(index)}
              // Picked on press, before the text box could lose the focus to the list.
              onMouseDown={(event) => {
                event.preventDefault();
                onPick(command);
              }}
              className="gap-3 py-1 data-[selected=true]:bg-accent dark:data-[selected=true]:bg-accent"
            >
              <span className="shrink-0 font-mono text-xs">/{command.name}</span>
              {command.description && (
                <span className="min-w-0 truncate text-xs text-muted-foreground">{command.description}</span>
              )}
            </CommandItem>
          ))}
        </CommandList>
      </Command>
    </div>
  );
}
