import { MessageSquareIcon } from "lucide-react";
import { memo, useMemo } from "react";

import type { UserEntry } from "@/core/chat-types";
import { parseReviewPayload, type ReviewPayload } from "@/ui/diff/review-message";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { fileNameOf, reviewCountsText } from "../review-payload";
import { isImageDataUrl } from "../safe-urls";
import type { Density } from "./density";

export const UserMessage = memo(function UserMessage({ entry, density }: { entry: UserEntry; density: Density }) {
  const review = useMemo(() => parseReviewPayload(entry.display), [entry.display]);
  const margin = { marginBlock: density.userMargin };
  if (review) {
    return (
      <div data-slot="user-message" className="ml-auto w-full max-w-[80%]" style={margin}>
        <ReviewFeedbackCard payload={review} />
      </div>
    );
  }
  return (
    <div
      data-slot="user-message"
      className="ml-auto max-w-[80%] min-w-0 rounded-2xl rounded-tr-sm border bg-secondary px-4 text-sm text-secondary-foreground"
      style={{ ...margin, paddingBlock: density.bubblePad }}
    >
      {entry.display !== "" && (
        <p className="break-words whitespace-pre-wrap">
          {entry.origin !== "user" && (
            <span className="mr-1.5 rounded bg-muted px-1 py-px align-[1px] text-[10px] font-semibold tracking-wide text-muted-foreground uppercase">
              {entry.origin}
            </span>
          )}
          {entry.display}
        </p>
      )}
      {entry.attachments.length > 0 && (
        <div className="mt-2 flex flex-wrap justify-end gap-2 first:mt-0">
          {entry.attachments.map((a, i) => {
            const alt = a.filename || "image";
            return isImageDataUrl(a.url) ? (
              <img key={i} src={a.url} alt={alt} className="size-16 rounded-md border object-cover" />
            ) : (
              // Only images the message carries are drawn; an address is never fetched.
              <span
                key={i}
                className="flex size-16 items-center justify-center overflow-hidden rounded-md border p-1 text-center text-[10px] break-all text-muted-foreground"
              >
                {alt}
              </span>
            );
          })}
        </div>
      )}
    </div>
  );
});

/** Review comments sent from the diff view, shown as the reviewer wrote them. */
export function ReviewFeedbackCard({ payload }: { payload: ReviewPayload }) {
  return (
    <div data-slot="review-feedback" className="overflow-hidden rounded-lg border bg-card text-card-foreground">
      <div className="flex items-center gap-2 border-b px-3 py-2 text-xs">
        <MessageSquareIcon aria-hidden className="size-3.5 text-muted-foreground" />
        <span className="font-medium">Review feedback</span>
        <span className="ml-auto font-mono text-[11px] text-muted-foreground">{reviewCountsText(payload)}</span>
      </div>
      <ul className="flex flex-col gap-2 px-3 py-2 text-sm">
        {payload.comments.map((c, i) => (
          <li key={i} className="min-w-0">
            <Tooltip>
              <TooltipTrigger asChild>
                <span className="font-mono text-xs text-primary">
                  {fileNameOf(c.file)}:{c.line}
                </span>
              </TooltipTrigger>
              <TooltipContent className="font-mono break-all">{c.file}</TooltipContent>
            </Tooltip>
            <p className="break-words whitespace-pre-wrap">{c.text}</p>
          </li>
        ))}
      </ul>
      <p className="border-t px-3 py-1.5 text-[11px] text-muted-foreground">
        The agent receives each comment with its file, line number, and the exact line content.
      </p>
    </div>
  );
}
