import { LockIcon } from "lucide-react";
import { memo } from "react";

import type { PermissionRequest } from "@/core/chat-types";
import { cn } from "@/lib/cn";
import { Button } from "@/ui/button";

export type AnswerPermission = (requestId: string, optionId: string | null) => void;

/** The agent asks before it acts: one button per choice it offers, and Cancel. */
export const PermissionCard = memo(function PermissionCard({
  request,
  onAnswer,
  className,
}: {
  request: PermissionRequest;
  onAnswer: AnswerPermission;
  className?: string;
}) {
  const title = request.title ?? "Allow this action?";
  return (
    <div
      role="group"
      aria-label={title}
      data-slot="permission-card"
      className={cn("rounded-lg border border-warning/50 bg-warning/10 p-2.5 text-xs", className)}
    >
      <div className="flex items-start gap-2">
        <LockIcon className="mt-px size-3.5 shrink-0 text-warning" aria-hidden />
        <span className="min-w-0 break-words">{title}</span>
      </div>
      <div className="mt-2 flex flex-wrap gap-1.5">
        {request.options.map((option) =>
          option.kind.startsWith("allow") ? (
            <Button key={option.optionId} size="xs" onClick={() => onAnswer(request.requestId, option.optionId)}>
              {option.name}
            </Button>
          ) : (
            <Button
              key={option.optionId}
              size="xs"
              variant="outline"
              className="text-destructive hover:text-destructive"
              onClick={() => onAnswer(request.requestId, option.optionId)}
            >
              {option.name}
            </Button>
          ),
        )}
        <Button size="xs" variant="ghost" onClick={() => onAnswer(request.requestId, null)}>
          Cancel
        </Button>
      </div>
    </div>
  );
});
