import { ChevronDownIcon, ChevronUpIcon } from "lucide-react";
import { useEffect, useState } from "react";

import type { Todo } from "@/core/chat-types";
import { cn } from "@/lib/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { currentTodoIndex } from "./todos";

export interface TodoStripProps {
  todos: readonly Todo[];
  busy: boolean;
}

// How long the replaced item stays for its exit; a little past the 200 ms animation so it ends unseen.
const LEAVE_MS = 220;

const itemLook: Record<string, { dot: string; text: string }> = {
  completed: { dot: "bg-additions", text: "text-muted-foreground line-through" },
  in_progress: { dot: "bg-info", text: "bg-accent text-accent-foreground" },
  pending: { dot: "bg-warning", text: "text-foreground" },
  cancelled: { dot: "bg-destructive", text: "text-destructive line-through" },
};
const otherLook = { dot: "bg-muted-foreground", text: "text-muted-foreground" };

/** When the shown content changes, the old one stays a moment to slide out while the new one comes in. */
function useLeaving(content: string | null) {
  const [state, setState] = useState<{ shown: string | null; leaving: { text: string; key: number } | null }>({
    shown: content,
    leaving: null,
  });
  // Decided while rendering, so the new content's first frame already carries its entrance.
  if (state.shown !== content) {
    const leaving =
      state.shown !== null && content !== null ? { text: state.shown, key: (state.leaving?.key ?? 0) + 1 } : null;
    setState({ shown: content, leaving });
  }
  const leaving = state.leaving;
  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => setState((s) => (s.leaving === leaving ? { ...s, leaving: null } : s)), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [leaving]);
  return leaving;
}

/** While the agent works through a plan: what it is on, and the whole list on request. */
export function TodoStrip({ todos, busy }: TodoStripProps) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    if (!busy) setOpen(false);
  }, [busy]);

  const index = currentTodoIndex(todos);
  const current = busy && index !== -1 ? todos[index]! : null;
  const leaving = useLeaving(current ? current.content : null);
  if (!current) return null;

  return (
    <div className="todo-strip mx-auto mb-2 w-full max-w-[896px] overflow-hidden rounded-lg border border-primary/30 bg-primary/5">
      {open && (
        <ul aria-label="Todo list" className="max-h-[40vh] overflow-y-auto border-b border-primary/20 p-1.5">
          {todos.map((todo, i) => {
            const look = itemLook[todo.status] ?? otherLook;
            return (
              <li key={i} data-status={todo.status} className={cn("flex items-start gap-2 rounded-md px-2 py-1 text-xs", look.text)}>
                <span aria-hidden className={cn("mt-[5px] size-1.5 shrink-0 rounded-full", look.dot)} />
                <span className="min-w-0 break-words">{todo.content}</span>
              </li>
            );
          })}
        </ul>
      )}
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
            className="flex w-full items-center gap-2 px-3 py-1.5 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
          >
            <span aria-hidden className="size-1.5 shrink-0 animate-pulse rounded-full bg-primary motion-reduce:animate-none" />
            <span className="shrink-0 font-mono text-[10px] tracking-wide text-primary uppercase">Todo</span>
            <span className="relative h-5 min-w-0 flex-1 overflow-hidden text-xs leading-5">
              {leaving && (
                <span key={`out-${leaving.key}`} aria-hidden className="todo-text-out absolute inset-0 truncate">
                  {leaving.text}
                </span>
              )}
              <span key={current.content} className={cn("absolute inset-0 truncate", leaving && "todo-text-in")}>
                {current.content}
              </span>
            </span>
            <span className="shrink-0 font-mono text-[11px] text-muted-foreground">
              {index + 1} of {todos.length}
            </span>
            {open ? (
              <ChevronDownIcon className="size-3.5 shrink-0 text-muted-foreground" />
            ) : (
              <ChevronUpIcon className="size-3.5 shrink-0 text-muted-foreground" />
            )}
          </button>
        </TooltipTrigger>
        <TooltipContent>{open ? "Hide todo list" : "Show todo list"}</TooltipContent>
      </Tooltip>
    </div>
  );
}
