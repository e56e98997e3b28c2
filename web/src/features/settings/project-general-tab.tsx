import { FolderOpenIcon, TerminalIcon } from "lucide-react";
import { useEffect, useId, useState, type ReactNode } from "react";

import { CoreApi } from "@/core/api";
import type { AccountView, ProjectView } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { useGithub } from "@/stores/github-store";
import { Button } from "@/ui/button";
import { Field } from "@/ui/field";
import { Input } from "@/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/ui/select";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import type { ProjectDraft } from "./project-update";

// Radix keeps the empty value for "nothing chosen"; these choices need values of their own.
const AUTO_DETECT = "__auto__";
const WORKSPACE_DEFAULT = "__workspace_default__";

type Detected = { kind: "detecting" } | { kind: "done"; account: AccountView | null };

function useDetectedAccount(projectId: string): Detected {
  const [detected, setDetected] = useState<Detected>({ kind: "detecting" });
  useEffect(() => {
    let live = true;
    setDetected({ kind: "detecting" });
    CoreApi.githubDetectAccount(projectId).then(
      (account) => live && setDetected({ kind: "done", account: account ?? null }),
      () => live && setDetected({ kind: "done", account: null }),
    );
    return () => {
      live = false;
    };
  }, [projectId]);
  return detected;
}

function autoDetectLabel(detected: Detected): string {
  if (detected.kind === "detecting") return "Auto-detect";
  return detected.account ? `Auto-detect (@${detected.account.login})` : "Auto-detect (none found)";
}

/** An account id is the host, "/" and the login. */
function accountLabel(account: Pick<AccountView, "login" | "host">) {
  return `@${account.login} · ${account.host}`;
}

function OpenButton({ label, icon, onClick }: { label: string; icon: ReactNode; onClick: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button variant="outline" size="icon" aria-label={label} onClick={onClick}>
          {icon}
        </Button>
      </TooltipTrigger>
      <TooltipContent>{label}</TooltipContent>
    </Tooltip>
  );
}

export function ProjectGeneralTab({
  project,
  draft,
  onDraft,
  saving,
  onSave,
}: {
  project: ProjectView;
  draft: ProjectDraft;
  onDraft: (patch: Partial<ProjectDraft>) => void;
  saving: boolean;
  onSave: () => void;
}) {
  const ids = { path: useId(), name: useId(), branch: useId(), account: useId(), model: useId() };
  const { accounts } = useGithub();
  const detected = useDetectedAccount(project.id);

  function open(app: string | null, failure: string) {
    CoreApi.openExternal(project.root_path, app).catch((error: unknown) => notifyFailure(failure, error));
  }

  // A pinned account that has since been removed is still what the project names.
  const pinnedElsewhere =
    draft.accountId !== "" && !accounts.some((a) => a.id === draft.accountId) ? draft.accountId : null;

  return (
    <form
      className="flex flex-col gap-5"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <Field label="Path" htmlFor={ids.path}>
        <div className="flex gap-2">
          <Input id={ids.path} readOnly value={project.root_path} className="font-mono text-xs md:text-xs" />
          <OpenButton
            label="Open in file manager"
            icon={<FolderOpenIcon />}
            onClick={() => open(null, "Could not open the folder")}
          />
          <OpenButton
            label="Open in terminal"
            icon={<TerminalIcon />}
            onClick={() => open("Terminal", "Could not open a terminal")}
          />
        </div>
      </Field>
      <Field label="Project name" htmlFor={ids.name}>
        <Input
          id={ids.name}
          placeholder="Project name"
          value={draft.name}
          onChange={(e) => onDraft({ name: e.target.value })}
        />
      </Field>
      <Field label="Base branch" htmlFor={ids.branch}>
        <Input
          id={ids.branch}
          placeholder="main"
          spellCheck={false}
          className="font-mono"
          value={draft.baseBranch}
          onChange={(e) => onDraft({ baseBranch: e.target.value })}
        />
      </Field>
      <Field label="GitHub account" htmlFor={ids.account}>
        <Select
          value={draft.accountId || AUTO_DETECT}
          onValueChange={(value) => onDraft({ accountId: value === AUTO_DETECT ? "" : value })}
        >
          <SelectTrigger id={ids.account} className="w-full">
            <SelectValue />
          </SelectTrigger>
          <SelectContent position="popper">
            <SelectItem value={AUTO_DETECT}>{autoDetectLabel(detected)}</SelectItem>
            {accounts.map((account) => (
              <SelectItem key={account.id} value={account.id}>
                {accountLabel(account)}
              </SelectItem>
            ))}
            {pinnedElsewhere && <SelectItem value={pinnedElsewhere}>{pinnedElsewhere}</SelectItem>}
          </SelectContent>
        </Select>
        <p className="text-xs text-muted-foreground">
          Detected from this repo's origin remote. Override if you push with a different identity.
        </p>
      </Field>
      <Field label="Default model" htmlFor={ids.model}>
        <Select value={WORKSPACE_DEFAULT}>
          <SelectTrigger id={ids.model} className="w-full">
            <SelectValue />
          </SelectTrigger>
          <SelectContent position="popper">
            <SelectItem value={WORKSPACE_DEFAULT}>Use workspace default</SelectItem>
          </SelectContent>
        </Select>
      </Field>
      <div className="flex justify-end">
        <Button type="submit" disabled={saving}>
          {saving ? "Saving…" : "Save changes"}
        </Button>
      </div>
    </form>
  );
}
