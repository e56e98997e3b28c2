// Signs a GitHub account in, through the browser (GitHub's device flow, run
// by the core) or with a pasted token. The core stores the account and
// announces it; the dialog keeps nothing once it closes: the token lives in
// its state only and is dropped at the close.
import { LoaderCircleIcon } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import { CoreEvents } from "@/core/events";
import { generations } from "@/lib/generations";
import { notifyFailure } from "@/lib/notify";
import { keepSubscriptions } from "@/lib/subscriptions";
import { Button } from "@/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/ui/dialog";
import { Field } from "@/ui/field";
import { Input } from "@/ui/input";

import { DeviceLoginProgress } from "./device-login-progress";
import { HostField } from "./host-field";
import {
  isUnfinished,
  NO_LOGIN,
  PUBLIC_GITHUB_HOST,
  redactToken,
  STARTING,
  TOKEN_PLACEHOLDER,
  tokenLoginId,
  withLoginEvent,
  type DeviceLogin,
} from "./login-state";
import { keepOpenForNotices } from "./settings-frame";

export interface AddAccountDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

type Mode = "idle" | "device" | "token";

const SUCCESS_CLOSE_MS = 1200;

/** Signs a GitHub account in, by device code or by token. */
export function AddAccountDialog({ open, onOpenChange }: AddAccountDialogProps) {
  const [mode, setMode] = useState<Mode>("idle");
  const [host, setHost] = useState(PUBLIC_GITHUB_HOST);
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  const [login, setLoginState] = useState<DeviceLogin>(NO_LOGIN);
  // The close must see the attempt as it is now, not as of the last render.
  const loginRef = useRef(login);
  const setLogin = useCallback((next: (state: DeviceLogin) => DeviceLogin) => {
    loginRef.current = next(loginRef.current);
    setLoginState(loginRef.current);
  }, []);
  // Started anew by every start and every close; an answer for an older one is stale.
  const [generation] = useState(generations);
  // The token sign-in under way, by the name the core knows it by.
  const tokenLogin = useRef<string | null>(null);

  useEffect(
    () => keepSubscriptions([CoreEvents.onGithubLogin((payload) => setLogin((s) => withLoginEvent(s, payload)))]),
    [setLogin],
  );

  /** Ends whatever is under way and forgets everything, the token first. */
  const abandon = useCallback(() => {
    generation.next();
    const current = loginRef.current;
    if (current.loginId !== null && isUnfinished(current)) void CoreApi.githubCancelLogin(current.loginId).catch(() => {});
    // The core stops gh and stores no account for it from now on.
    if (tokenLogin.current !== null) void CoreApi.githubCancelLogin(tokenLogin.current).catch(() => {});
    tokenLogin.current = null;
    setToken("");
    setBusy(false);
    setMode("idle");
    setHost(PUBLIC_GITHUB_HOST);
    setLogin(() => NO_LOGIN);
  }, [setLogin]);

  const close = useCallback(() => {
    abandon();
    onOpenChange(false);
  }, [abandon, onOpenChange]);

  useEffect(() => {
    if (!open) abandon();
  }, [open, abandon]);
  useEffect(() => abandon, [abandon]);

  useEffect(() => {
    if (login.phase !== "success") return;
    const timer = setTimeout(close, SUCCESS_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [login.phase, close]);

  function startDeviceLogin() {
    const mine = generation.next();
    setMode("device");
    setLogin(() => STARTING);
    CoreApi.githubStartDeviceLogin(host).then(
      (loginId) => {
        if (typeof loginId !== "string") return;
        // Closed while starting: the attempt must not go on without anyone to finish it.
        if (!mine()) void CoreApi.githubCancelLogin(loginId).catch(() => {});
        else setLogin((s) => ({ ...s, loginId }));
      },
      (error: unknown) => {
        if (mine()) setLogin(() => ({ ...STARTING, phase: "failed", error: String(error) }));
      },
    );
  }

  async function addWithToken() {
    const trimmed = token.trim();
    if (trimmed === "" || busy) return;
    const mine = generation.now();
    const loginId = tokenLoginId();
    tokenLogin.current = loginId;
    setBusy(true);
    try {
      await CoreApi.githubAddAccountWithToken(trimmed, host, loginId);
      // Stored before a close could stop it: the account is there, so say so.
      toast.success("GitHub account added");
      if (mine()) {
        tokenLogin.current = null;
        close();
      }
    } catch (error) {
      // Closed meanwhile: the sign-in was ended on purpose.
      if (!mine()) return;
      tokenLogin.current = null;
      notifyFailure("Could not add account", redactToken(String(error), trimmed));
      setBusy(false);
    }
  }

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <DialogContent aria-describedby={undefined} onInteractOutside={keepOpenForNotices}>
        <DialogHeader>
          <DialogTitle>Add a GitHub account</DialogTitle>
        </DialogHeader>
        {mode === "idle" && (
          <div className="flex flex-col gap-4">
            <p className="text-sm text-muted-foreground">
              Sign in with your browser. Grovekeep keeps each account isolated so you can use several at once.
            </p>
            <HostField value={host} onChange={setHost} />
            <Button onClick={startDeviceLogin}>Sign in with GitHub</Button>
            <button
              type="button"
              onClick={() => setMode("token")}
              className="self-center rounded-sm text-xs text-muted-foreground outline-none hover:text-foreground hover:underline focus-visible:ring-3 focus-visible:ring-ring/50"
            >
              Paste a personal access token instead
            </button>
          </div>
        )}
        {mode === "device" && <DeviceLoginProgress login={login} onRetry={startDeviceLogin} />}
        {mode === "token" && (
          <TokenForm
            host={host}
            onHost={setHost}
            token={token}
            onToken={setToken}
            busy={busy}
            onBack={() => setMode("idle")}
            onSubmit={() => void addWithToken()}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}

function TokenForm({
  host,
  onHost,
  token,
  onToken,
  busy,
  onBack,
  onSubmit,
}: {
  host: string;
  onHost: (host: string) => void;
  token: string;
  onToken: (token: string) => void;
  busy: boolean;
  onBack: () => void;
  onSubmit: () => void;
}) {
  const id = useId();
  return (
    <form
      className="flex flex-col gap-4"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <HostField value={host} onChange={onHost} />
      <Field label="Personal access token" htmlFor={id}>
        <Input
          id={id}
          type="password"
          autoFocus
          autoComplete="off"
          spellCheck={false}
          placeholder={TOKEN_PLACEHOLDER}
          value={token}
          onChange={(e) => onToken(e.target.value)}
          aria-describedby={`${id}-hint`}
        />
        <p id={`${id}-hint`} className="text-xs text-muted-foreground">
          Needs <code className="font-mono">repo</code> and <code className="font-mono">read:org</code> scopes.
        </p>
      </Field>
      <DialogFooter>
        <Button type="button" variant="ghost" onClick={onBack}>
          Back
        </Button>
        <Button type="submit" disabled={busy || token.trim() === ""}>
          {busy && <LoaderCircleIcon aria-hidden className="animate-spin motion-reduce:animate-none" />}
          Add account
        </Button>
      </DialogFooter>
    </form>
  );
}
