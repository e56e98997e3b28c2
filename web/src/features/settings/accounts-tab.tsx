import { CircleUserIcon, PlusIcon, Trash2Icon } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import type { AccountView } from "@/core/types";
import { useGithub } from "@/stores/github-store";
import { AccountAvatar } from "@/ui/account-avatar";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { AddAccountDialog } from "./add-account-dialog";

export function AccountsTab() {
  const { accounts, accountsKnown } = useGithub();
  const [adding, setAdding] = useState(false);
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-start justify-between gap-4">
        <p className="text-sm text-muted-foreground">
          GitHub accounts Grovekeep can act as. Each is signed in and isolated separately, so work and personal repos
          stay apart.
        </p>
        <Button variant="outline" size="sm" onClick={() => setAdding(true)}>
          <PlusIcon aria-hidden />
          Add account
        </Button>
      </div>
      {!accountsKnown ? (
        <EmptyState className="rounded-lg border border-dashed">Loading accounts…</EmptyState>
      ) : accounts.length === 0 ? (
        <EmptyState icon={<CircleUserIcon aria-hidden />} className="rounded-lg border border-dashed">
          No GitHub accounts connected yet.
        </EmptyState>
      ) : (
        <ul aria-label="GitHub accounts" className="divided rounded-lg border">
          {accounts.map((account) => (
            <AccountRow key={account.id} account={account} />
          ))}
        </ul>
      )}
      {adding && <AddAccountDialog open onOpenChange={(open) => setAdding(open)} />}
    </div>
  );
}

// Removing asks first in a notice: only its action removes the account.
function confirmRemoval(account: AccountView) {
  toast(`Remove @${account.login}?`, {
    action: {
      label: "Remove",
      onClick: () => void CoreApi.githubRemoveAccount(account.id).catch(() => {}),
    },
  });
}

function AccountRow({ account }: { account: AccountView }) {
  return (
    <li aria-label={`@${account.login}`} className="flex items-center gap-3 px-3 py-2.5">
      <AccountAvatar account={account} size={32} />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-sm font-medium">{account.name ?? account.login}</span>
          {!account.active && (
            <span className="shrink-0 rounded-full border border-warning/40 bg-warning/10 px-1.5 py-px text-[11px] font-medium text-warning">
              {account.status ?? "Sign-in required"}
            </span>
          )}
        </div>
        <span className="truncate text-xs text-muted-foreground">
          @{account.login} · {account.host}
        </span>
      </div>
      <Tooltip>
        <TooltipTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label="Remove account" onClick={() => confirmRemoval(account)}>
            <Trash2Icon />
          </Button>
        </TooltipTrigger>
        <TooltipContent>Remove account</TooltipContent>
      </Tooltip>
    </li>
  );
}
