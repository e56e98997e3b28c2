import { useEffect, useRef } from "react";

import type { CommandInfo } from "@/core/chat-types";
import { cn } from "@/lib/cn";

export interface SlashCommandMenuProps {
  /** The list's id, which the text box names as the list it controls. */
  id: string;
  commands: readonly CommandInfo[];
  selectedIndex: number;
  onHover: (index: number) => void;
  onPick: (command: CommandInfo) => void;
}

/** The id of a command's row, which the text box names as its active descendant. */
export const commandOptionId = (listId: string, index: number) => `${listId}-${index}`;

/**
 * The agent's commands matching the draft. The focus stays in the text box, which drives the
 * selection and names the selected row to assistive technology; the list only shows it and
 * takes the mouse. A plain listbox rather than the command list of the kit: that one is made to
 * be driven by its own search field and keeps the ids of its rows to itself.
 */
export function SlashCommandMenu({ id, commands, selectedIndex, onHover, onPick }: SlashCommandMenuProps) {
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    list.current?.querySelector(`[aria-selected="true"]`)?.scrollIntoView({ block: "nearest" });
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
      <div
        ref={list}
        id={id}
        role="listbox"
        aria-label="Commands"
        className="max-h-64 scroll-py-1 overflow-x-hidden overflow-y-auto rounded-lg border bg-popover p-1 text-popover-foreground shadow-sm"
      >
        {commands.map((command, index) => (
          <div
            key={command.name}
            id={commandOptionId(id, index)}
            role="option"
            aria-selected={index === selectedIndex}
            onPointerMove={() => index !== selectedIndex && onHover(index)}
            // Picked on press, before the text box could lose the focus to the list.
            onMouseDown={(event) => {
              event.preventDefault();
              onPick(command);
            }}
            className={cn(
              "flex cursor-default items-center gap-3 rounded-md px-2 py-1 text-sm select-none",
              index === selectedIndex && "bg-accent text-foreground",
            )}
          >
            <span className="shrink-0 font-mono text-xs">/{command.name}</span>
            {command.description && (
              <span className="min-w-0 truncate text-xs text-muted-foreground">{command.description}</span>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
