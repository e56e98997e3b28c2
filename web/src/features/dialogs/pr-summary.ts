import type { PrSummary as LoosePrSummary } from "@/core/types";

export type PrBucket = "mine" | "review_requested" | "assigned";

/** One open pull request of a project, as `list_project_prs` answers it. */
export interface PrSummary {
  number: number;
  title: string;
  url: string;
  author: string;
  authorAvatar: string | null;
  repo: string;
  headRef: string;
  baseRef: string;
  isFork: boolean;
  isDraft: boolean;
  updatedAt: string;
  bucket: PrBucket;
}

export const PR_GROUPS: readonly { bucket: PrBucket; heading: string }[] = [
  { bucket: "mine", heading: "Your pull requests" },
  { bucket: "review_requested", heading: "Review requested" },
  { bucket: "assigned", heading: "Assigned to you" },
];

/** The groups to show, in their fixed order, each in the order the core sent; empty ones are left out. */
export function groupPrs(prs: readonly PrSummary[]): { heading: string; prs: PrSummary[] }[] {
  return PR_GROUPS.map(({ bucket, heading }) => ({ heading, prs: prs.filter((p) => p.bucket === bucket) })).filter(
    (g) => g.prs.length > 0,
  );
}

export const asPrSummaries = (list: LoosePrSummary[]) => list as unknown as PrSummary[];
