import { ChevronsUpDownIcon } from "lucide-react";

import { useGithub } from "@/stores/github-store";
import { AccountAvatar } from "@/ui/account-avatar";
import { Button } from "@/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/ui/dropdown-menu";

const footerButton = "h-9 min-w-0 flex-1 justify-start gap-2 px-1.5 font-normal text-sidebar-foreground";

/** The footer's GitHub control; every way through it ends on the Accounts tab. */
export function AccountButton({ onOpenAccounts }: { onOpenAccounts: () => void }) {
  const { accounts } = useGithub();

  if (accounts.length === 0) {
    return (
      <Button variant="ghost" className={footerButton} onClick={onOpenAccounts}>
        <img src="/app-icon.png" alt="Grovekeep" className="size-6 shrink-0 rounded-full border" />
        <span className="truncate">Sign in to GitHub</span>
      </Button>
    );
  }
  if (accounts.length === 1) {
    const account = accounts[0]!;
    return (
      <Button variant="ghost" className={footerButton} onClick={onOpenAccounts}>
        <AccountAvatar account={account} size={24} />
        <span className="truncate">@{account.login}</span>
      </Button>
    );
  }
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" className={footerButton}>
          <AccountAvatar account={accounts[0]!} size={24} />
          <span className="truncate">{accounts.length} accounts</span>
          <ChevronsUpDownIcon className="ml-auto text-muted-foreground" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent side="top" align="start" className="w-56 min-w-56">
        <DropdownMenuLabel>GitHub accounts</DropdownMenuLabel>
        {accounts.map((account) => (
          <DropdownMenuItem key={account.id} onSelect={onOpenAccounts}>
            <AccountAvatar account={account} size={16} />
            <span className="min-w-0 truncate">@{account.login}</span>
            <span className="ml-auto shrink-0 text-xs text-muted-foreground">{account.host}</span>
          </DropdownMenuItem>
        ))}
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={onOpenAccounts}>Manage accounts…</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
