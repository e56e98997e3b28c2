import { ChevronsUpDownIcon, GitBranchIcon, PlusIcon, SparklesIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { CoreApi } from "@/core/api";
import type { ProjectView } from "@/core/types";
import { cn } from "@/lib/cn";
import { Button } from "@/ui/button";
import { Composer } from "@/ui/composer/composer";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/ui/dropdown-menu";
import { KeyCap, MOD_KEY } from "@/ui/key-cap";

export interface HomeComposerProps {
  projects: ProjectView[];
  /** Each resolves true once the session is open, false when starting it failed. */
  onStartSession: (projectId: string, base: string | null, prompt: string) => Promise<boolean>;
  onStartQuickChat: (prompt: string) => Promise<boolean>;
  onAddProject: () => void;
}

/** The branch list of the selected project; the answer for a project no longer selected is dropped. */
function useBranches(project: ProjectView | undefined) {
  const [branches, setBranches] = useState<string[]>([]);
  const projectId = project?.id;
  useEffect(() => {
    setBranches([]);
    if (projectId === undefined) return;
    let current = true;
    CoreApi.listBranches(projectId).then(
      (list) => current && setBranches(Array.isArray(list) ? list : []),
      () => current && setBranches([]),
    );
    return () => {
      current = false;
    };
  }, [projectId]);
  return branches;
}

function ProjectPicker({
  projects,
  selected,
  onSelect,
  onAddProject,
}: {
  projects: ProjectView[];
  selected: ProjectView | undefined;
  onSelect: (id: string) => void;
  onAddProject: () => void;
}) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="outline" size="sm" aria-label={`Project: ${selected?.name ?? "none"}`}>
          <GitBranchIcon />
          <span className="max-w-40 truncate">{selected?.name ?? "Project"}</span>
          <ChevronsUpDownIcon className="text-muted-foreground" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent className="min-w-[220px]">
        <DropdownMenuLabel className="text-[11px] tracking-wider uppercase">Start a session in</DropdownMenuLabel>
        <DropdownMenuRadioGroup value={selected?.id ?? ""} onValueChange={onSelect}>
          {projects.map((p) => (
            <DropdownMenuRadioItem key={p.id} value={p.id}>
              <span className="min-w-0 flex-1 truncate">{p.name}</span>
              {p.default_branch && (
                <span className="shrink-0 font-mono text-[11px] text-muted-foreground">{p.default_branch}</span>
              )}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={onAddProject}>
          <PlusIcon />
          Add project…
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function BranchPicker({
  branches,
  branch,
  onSelect,
}: {
  branches: string[];
  branch: string;
  onSelect: (branch: string) => void;
}) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="sm" disabled={branches.length === 0} aria-label={`Fork ${branch ? `from ${branch}` : "from branch"}`}>
          {branch ? (
            <>
              from <span className="max-w-32 truncate font-mono">{branch}</span>
            </>
          ) : (
            "from branch"
          )}
          <ChevronsUpDownIcon className="text-muted-foreground" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent className="max-h-72">
        <DropdownMenuLabel>Fork from branch</DropdownMenuLabel>
        <DropdownMenuRadioGroup value={branch} onValueChange={onSelect}>
          {branches.map((b) => (
            <DropdownMenuRadioItem key={b} value={b} className="font-mono text-xs">
              {b}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** Home's prompt box: the first prompt of a new session in a project, or of a quick chat. */
export function HomeComposer({ projects, onStartSession, onStartQuickChat, onAddProject }: HomeComposerProps) {
  const [text, setText] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(projects[0]?.id ?? null);
  const [branch, setBranch] = useState<string>(projects[0]?.default_branch ?? "");
  const [quickToggle, setQuickToggle] = useState(false);

  const selected = projects.find((p) => p.id === selectedId);
  const quickMode = quickToggle || selected === undefined;
  const hasProjects = projects.length > 0;
  const branches = useBranches(selected);

  const select = (project: ProjectView | undefined) => {
    setSelectedId(project?.id ?? null);
    setBranch(project?.default_branch ?? "");
  };

  // The first project is taken once there is one; a selected project that was removed stays
  // selected (and the composer in quick-chat mode) until Home is shown anew.
  useEffect(() => {
    if (selectedId === null && projects.length > 0) select(projects[0]);
  }, [selectedId, projects]);

  const toggle = useRef(() => {});
  toggle.current = () => setQuickToggle((on) => !on);
  useEffect(() => {
    if (!hasProjects) return;
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "k") return;
      event.preventDefault();
      toggle.current();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [hasProjects]);

  const send = () => {
    const prompt = text.trim();
    if (prompt === "") return;
    setText("");
    const started = quickMode ? onStartQuickChat(prompt) : onStartSession(selected!.id, branch || null, prompt);
    // A prompt that started nothing is given back, unless something new has been typed since.
    void started.then((ok) => {
      if (!ok) setText((now) => (now === "" ? prompt : now));
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      const field = event.currentTarget;
      const { selectionStart, selectionEnd, value } = field;
      const caret = selectionStart + 1;
      setText(value.slice(0, selectionStart) + "\n" + value.slice(selectionEnd));
      requestAnimationFrame(() => field.setSelectionRange(caret, caret));
      return;
    }
    if (event.shiftKey) return;
    event.preventDefault();
    send();
  };

  const controls = hasProjects ? (
    <div
      className={cn("flex items-center gap-1", quickMode && "pointer-events-none opacity-30")}
      inert={quickMode || undefined}
    >
      <ProjectPicker
        projects={projects}
        selected={selected}
        onSelect={(id) => select(projects.find((p) => p.id === id))}
        onAddProject={onAddProject}
      />
      <BranchPicker branches={branches} branch={branch} onSelect={setBranch} />
    </div>
  ) : (
    <Button variant="outline" size="sm" onClick={onAddProject}>
      <PlusIcon />
      Add project
    </Button>
  );

  const trailing = hasProjects && (
    <Button
      variant="ghost"
      size="sm"
      aria-pressed={quickToggle}
      aria-keyshortcuts="Control+K"
      onClick={() => setQuickToggle((on) => !on)}
      className={cn(quickToggle && "bg-primary/15 text-primary hover:bg-primary/20 hover:text-primary")}
    >
      <SparklesIcon />
      Quick chat
      <span aria-hidden>
        <KeyCap>{MOD_KEY}+K</KeyCap>
      </span>
    </Button>
  );

  const hint = (
    <span className="inline-flex flex-wrap items-center justify-center gap-1">
      <KeyCap>Enter</KeyCap> to send
      {hasProjects && (
        <>
          <span aria-hidden> · </span>
          <KeyCap>{MOD_KEY}</KeyCap>
          <KeyCap>K</KeyCap> {quickToggle ? "back to session" : "quick chat"}
        </>
      )}
      <span aria-hidden> · </span>
      <KeyCap>Shift</KeyCap>
      <KeyCap>Enter</KeyCap> new line
    </span>
  );

  return (
    <div className="flex flex-col gap-3">
      <Composer
        value={text}
        onChange={setText}
        onKeyDown={onKeyDown}
        placeholder={quickMode || !selected ? "Ask anything…" : `Describe a task to start in ${selected.name}…`}
        controls={controls}
        trailing={trailing || undefined}
        canSend={text.trim() !== ""}
        onSend={send}
        hint={hint}
        frameClassName={cn(quickMode && "border-primary/50")}
        // Home is where a first prompt is typed: what is typed as it appears goes into the box.
        autoFocus
      />
      {!hasProjects && (
        <p className="flex items-center justify-center gap-1.5 text-xs text-muted-foreground">
          <SparklesIcon className="size-3.5" />
          No projects yet — your prompt starts a context-free quick chat.
        </p>
      )}
    </div>
  );
}
