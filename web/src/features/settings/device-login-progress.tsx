import { CheckIcon, CopyIcon, ExternalLinkIcon, LoaderCircleIcon, TriangleAlertIcon } from "lucide-react";

import { Button } from "@/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { verificationHost, type DeviceLogin } from "./login-state";

const NO_CODE = "\u00b7".repeat(8);

function Spinner() {
  return <LoaderCircleIcon aria-hidden className="size-4 animate-spin motion-reduce:animate-none" />;
}

/** The device view of the add-account dialog, by the attempt's phase. */
export function DeviceLoginProgress({ login, onRetry }: { login: DeviceLogin; onRetry: () => void }) {
  switch (login.phase) {
    case "failed":
      return (
        <div role="alert" className="flex flex-col items-center gap-3 py-4 text-center">
          <TriangleAlertIcon aria-hidden className="size-8 text-destructive" />
          <p className="text-sm break-words">{login.error}</p>
          <Button onClick={onRetry}>Try again</Button>
        </div>
      );
    case "success":
      return (
        <div role="status" className="flex flex-col items-center gap-3 py-4 text-center">
          <CheckIcon aria-hidden className="size-8 text-additions" />
          <p className="text-sm">
            Signed in{login.login ? ` as @${login.login}` : ""}.
          </p>
        </div>
      );
    case "awaitingCode":
    case "polling":
      return <CodeView login={login} />;
    default:
      return (
        <div role="status" className="flex items-center justify-center gap-2 py-8 text-sm text-muted-foreground">
          <Spinner />
          Starting sign-in…
        </div>
      );
  }
}

function CodeView({ login }: { login: DeviceLogin }) {
  const { code, url } = login;
  return (
    <div className="flex flex-col gap-4">
      <p className="text-sm">Enter this code at {verificationHost(url)} to authorize Grovekeep:</p>
      <div className="flex items-center gap-2">
        <output
          aria-label="Device code"
          className="flex-1 rounded-lg border bg-muted/40 px-3 py-2.5 text-center font-mono text-2xl tracking-[0.3em]"
        >
          {code ?? NO_CODE}
        </output>
        <Tooltip>
          <TooltipTrigger asChild>
            <Button
              variant="ghost"
              size="icon"
              aria-label="Copy code"
              disabled={code === null}
              onClick={() => code && void navigator.clipboard?.writeText(code).catch(() => {})}
            >
              <CopyIcon />
            </Button>
          </TooltipTrigger>
          <TooltipContent>Copy code</TooltipContent>
        </Tooltip>
      </div>
      {url ? (
        // The page's link handler takes the click to the system's browser.
        <Button variant="outline" asChild>
          <a href={url} rel="noreferrer">
            <ExternalLinkIcon aria-hidden />
            Open GitHub
          </a>
        </Button>
      ) : (
        <Button variant="outline" disabled>
          <ExternalLinkIcon aria-hidden />
          Open GitHub
        </Button>
      )}
      <p role="status" className="flex items-center justify-center gap-2 text-xs text-muted-foreground">
        <Spinner />
        Waiting for you to authorize…
      </p>
    </div>
  );
}
