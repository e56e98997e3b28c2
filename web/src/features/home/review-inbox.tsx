import { CircleCheckIcon, GitPullRequestIcon, RefreshCwIcon } from "lucide-react";
import type { ReactNode } from "react";

import { CoreApi } from "@/core/api";
import type { ReviewItem } from "@/core/types";
import { cn } from "@/lib/cn";
import { useGithub } from "@/stores/github-store";
import { AccountAvatar } from "@/ui/account-avatar";
import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { formatAge } from "./format-age";
import { RollupIcon } from "./rollup-icon";
import { isWebUrl } from "./web-url";

function Card({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed px-6 py-8 text-center [&>svg]:size-6 [&>svg]:text-muted-foreground">
      {icon}
      <p className="text-sm font-medium">{title}</p>
      {children}
    </div>
  );
}

function Chip({ className, children }: { className?: string; children: ReactNode }) {
  return <span className={cn("shrink-0 rounded px-1 py-px text-[10px] font-medium", className)}>{children}</span>;
}

function InboxItem({ item, onCheckout }: { item: ReviewItem; onCheckout: (projectId: string, number: number) => void }) {
  const open = () => {
    if (isWebUrl(item.url)) void CoreApi.openExternal(item.url, null).catch(() => {});
  };
  return (
    <li className="group/item flex items-center gap-3 px-3 py-2.5 hover:bg-muted/40">
      <RollupIcon rollup={item.rollup} />
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            onClick={open}
            className="flex min-w-0 flex-1 flex-col gap-0.5 rounded-sm text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
          >
            <span className="flex min-w-0 items-center gap-1.5">
              <span className="min-w-0 truncate text-sm">{item.title}</span>
              {item.isDraft && <Chip className="bg-muted text-muted-foreground">Draft</Chip>}
            </span>
            <span className="flex min-w-0 items-center gap-1.5 text-xs text-muted-foreground">
              <span className="min-w-0 truncate">
                {item.repo} #{item.number}
              </span>
              <span aria-hidden>·</span>
              {item.reason === "review_requested" ? (
                <Chip className="bg-info/15 text-info">Review requested</Chip>
              ) : (
                <Chip className="bg-muted text-muted-foreground">Assigned</Chip>
              )}
              <span aria-hidden>·</span>
              <AccountAvatar account={{ login: item.author, avatarUrl: item.authorAvatar }} size={14} />
              <span className="truncate">@{item.author}</span>
            </span>
          </button>
        </TooltipTrigger>
        <TooltipContent>Open on GitHub</TooltipContent>
      </Tooltip>
      {item.projectId !== null ? (
        <Button
          variant="outline"
          size="sm"
          className="opacity-0 group-hover/item:opacity-100 focus-visible:opacity-100"
          onClick={() => onCheckout(item.projectId!, item.number)}
        >
          Check out
        </Button>
      ) : (
        <Tooltip>
          <TooltipTrigger asChild>
            <span tabIndex={0} className="shrink-0 rounded-sm text-xs text-muted-foreground outline-none focus-visible:ring-2 focus-visible:ring-ring/50">
              not a project
            </span>
          </TooltipTrigger>
          <TooltipContent>Add this repo as a project to check it out in the app</TooltipContent>
        </Tooltip>
      )}
    </li>
  );
}

/** "Up next": the pull requests that wait on the user's review, over every signed-in account. */
export function ReviewInbox({
  onCheckout,
  onOpenAccounts,
}: {
  onCheckout: (projectId: string, number: number) => void;
  onOpenAccounts: () => void;
}) {
  const { accounts, accountsKnown, reviewInbox, inboxRefreshedAt, inboxError } = useGithub();
  return (
    <section aria-labelledby="review-inbox-heading" className="flex flex-col gap-3">
      <div className="flex items-end gap-2">
        <div className="min-w-0 flex-1">
          <h2 id="review-inbox-heading" className="text-base font-medium">
            Up next
          </h2>
          <p className="text-sm text-muted-foreground">Pull requests waiting on your review.</p>
        </div>
        {accounts.length > 0 && (
          <div className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
            {inboxRefreshedAt !== null && <span>Updated {formatAge(inboxRefreshedAt)}</span>}
            <Tooltip>
              <TooltipTrigger asChild>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="Refresh"
                  className="text-muted-foreground"
                  onClick={() => void CoreApi.githubRefreshReviewInbox().catch(() => {})}
                >
                  <RefreshCwIcon />
                </Button>
              </TooltipTrigger>
              <TooltipContent>Refresh</TooltipContent>
            </Tooltip>
          </div>
        )}
      </div>
      {inboxError !== null && (
        <p role="alert" className="rounded-md bg-warning/10 px-3 py-2 text-xs text-warning">
          {inboxError}
        </p>
      )}
      {!accountsKnown ? (
        <p className="py-4 text-center text-sm text-muted-foreground">Loading…</p>
      ) : accounts.length === 0 ? (
        <Card icon={<GitPullRequestIcon />} title="Connect a GitHub account">
          <p className="text-sm text-muted-foreground">See pull requests waiting on your review, right here.</p>
          <Button variant="outline" size="sm" className="mt-2" onClick={onOpenAccounts}>
            Connect GitHub
          </Button>
        </Card>
      ) : reviewInbox.length === 0 ? (
        <Card icon={<CircleCheckIcon />} title="You're all caught up">
          <p className="text-sm text-muted-foreground">No pull requests are waiting on your review.</p>
        </Card>
      ) : (
        <ul aria-label="Pull requests waiting on your review" className="divided overflow-hidden rounded-xl border">
          {reviewInbox.map((item) => (
            <InboxItem key={item.id} item={item} onCheckout={onCheckout} />
          ))}
        </ul>
      )}
    </section>
  );
}
