import { useState } from "react";

import { cn } from "@/lib/cn";

/** A round avatar; the login's first two letters stand in when there is no image or it fails. */
export function AccountAvatar({
  account,
  size = 20,
  className,
}: {
  account: { login: string; avatarUrl?: string | null };
  size?: number;
  className?: string;
}) {
  // Once an image has failed it is not tried again for the life of this avatar.
  const [failed, setFailed] = useState(false);
  const style = { width: size, height: size };
  if (account.avatarUrl && !failed) {
    return (
      <img
        src={account.avatarUrl}
        alt={account.login}
        style={style}
        className={cn("shrink-0 rounded-full object-cover", className)}
        onError={() => setFailed(true)}
      />
    );
  }
  return (
    <span
      role="img"
      aria-label={account.login}
      style={style}
      className={cn(
        "inline-flex shrink-0 items-center justify-center rounded-full bg-muted text-[10px] font-medium text-muted-foreground",
        className,
      )}
    >
      {account.login.slice(0, 2).toUpperCase()}
    </span>
  );
}
