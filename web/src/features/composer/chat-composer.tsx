import { memo, useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";

import { chatSendTooLarge, CoreApi } from "@/core/api";
import type { CommandInfo, ConfigOption, ContextUsage, Todo } from "@/core/chat-types";
import type { Workspace } from "@/core/types";
import type { LifecycleAction } from "@/lib/lifecycle-action";
import type { ChatSession } from "@/stores/chat-session";
import { usePrefs } from "@/stores/prefs-store";
import { toSent } from "@/ui/composer/attachments";
import { Composer } from "@/ui/composer/composer";
import { KeyCap } from "@/ui/key-cap";

import { ModelPicker } from "./model-picker";
import { nameWorkspace, wantsNaming } from "./naming";
import { OptionPicker } from "./option-picker";
import { commandOptionId, SlashCommandMenu } from "./slash-command-menu";
import { composerKeyAction, isSlashMode, matchCommands, movedSelection, pickedDraft } from "./slash-commands";
import { TodoStrip } from "./todo-strip";
import { useAttachments } from "./use-attachments";

/** How long after the last key the draft is written to the preferences. */
const DRAFT_SAVE_DELAY_MS = 300;

const hint = (
  <>
    <KeyCap>Enter</KeyCap> to send · <KeyCap>Shift</KeyCap> <KeyCap>Enter</KeyCap> new line · <KeyCap>/</KeyCap>{" "}
    commands · paste images to attach
  </>
);

/** The selection restarts at the top whenever slash mode or the number of matches changes. */
function useSlashSelection(resetKey: string) {
  const [selection, setSelection] = useState({ key: resetKey, index: 0 });
  const index = selection.key === resetKey ? selection.index : 0;
  const select = useCallback((i: number) => setSelection({ key: resetKey, index: i }), [resetKey]);
  return [index, select] as const;
}

export type ChatComposerProps = Pick<ChatSession, "busy" | "loading" | "ready" | "send" | "abort" | "setConfig"> & {
  workspace: Workspace;
  /** The chat has no entry loaded. */
  empty: boolean;
  config: ConfigOption[];
  context: ContextUsage | null;
  commands: CommandInfo[];
  todos: Todo[];
  onRenamed: (workspaceId: string, title: string) => Promise<void> | void;
  pendingAction: LifecycleAction | null;
  onActionConsumed: () => void;
  onManageModels: () => void;
  onSendError: (error: string | null) => void;
  /** Makes the transcript follow the answer about to come. */
  onStick: () => void;
};

// Memoised, and given only the parts of the chat it draws: a streamed piece
// changes the entries alone, so it redraws the transcript and not the text box
// with its pickers.
export const ChatComposer = memo(function ChatComposer({
  workspace,
  busy,
  loading,
  ready,
  empty,
  config,
  context,
  commands,
  todos,
  send: sendToCore,
  abort,
  setConfig,
  onRenamed,
  pendingAction,
  onActionConsumed,
  onManageModels,
  onSendError: setSendError,
  onStick: stick,
}: ChatComposerProps) {
  const workspaceId = workspace.id;
  const { prefs, setWorkspacePref } = usePrefs();
  const [draft, setDraft] = useState(() => prefs.workspace[workspaceId]?.inputText ?? "");
  const files = useAttachments();

  // Read by promise continuations, which must see the text box as it is now, not as it was.
  const latest = useRef({ draft, attachments: files.attachments, mounted: true });
  latest.current.draft = draft;
  latest.current.attachments = files.attachments;
  useEffect(() => {
    const l = latest.current;
    l.mounted = true;
    return () => {
      l.mounted = false;
    };
  }, []);

  // The draft is kept as typed: shortly after typing stops, when the page is hidden or left, and
  // when the box goes away, so a reload or a quit with the focus still in the box loses nothing.
  const savedDraft = useRef(draft);
  const saveDraft = useCallback(() => {
    const current = latest.current.draft;
    if (current === savedDraft.current) return;
    savedDraft.current = current;
    setWorkspacePref(workspaceId, { inputText: current });
  }, [workspaceId, setWorkspacePref]);
  useEffect(() => {
    const timer = setTimeout(saveDraft, DRAFT_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [draft, saveDraft]);
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === "hidden") saveDraft();
    };
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("pagehide", saveDraft);
    return () => {
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("pagehide", saveDraft);
      saveDraft();
    };
  }, [saveDraft]);

  const namingStarted = useRef(false);
  const tryNaming = (text: string) => {
    if (!wantsNaming(workspace.name, text, namingStarted.current)) return;
    namingStarted.current = true;
    void nameWorkspace(workspaceId, text, onRenamed);
  };

  const showError = (error: unknown) => {
    if (latest.current.mounted) setSendError(String(error));
  };

  const slash = isSlashMode(draft);
  const matches = slash ? matchCommands(commands, draft) : [];
  const choosing = slash && matches.length > 0;
  const [selected, setSelected] = useSlashSelection(`${slash}:${matches.length}`);
  const menuId = useId();
  const pick = (command: CommandInfo) => setDraft(pickedDraft(command));

  // A line break typed with Ctrl+Enter lands where the caret was, once React has drawn the new text.
  const caret = useRef<{ box: HTMLTextAreaElement; at: number } | null>(null);
  useLayoutEffect(() => {
    const c = caret.current;
    if (!c) return;
    caret.current = null;
    c.box.setSelectionRange(c.at, c.at);
  }, [draft]);

  const send = () => {
    const text = draft.trim();
    const attachments = files.attachments;
    if ((text === "" && attachments.length === 0) || busy) return;
    const origin = text.startsWith("/") ? "slash" : "user";
    // Refused here, before anything is taken from the box: the core would drop the connection.
    const tooLarge = chatSendTooLarge({ workspaceId, display: text, sent: text, attachments: toSent(attachments), origin });
    if (tooLarge) {
      setSendError(tooLarge);
      return;
    }
    stick();
    tryNaming(text);
    const typed = draft;
    setDraft("");
    files.clear();
    savedDraft.current = "";
    setWorkspacePref(workspaceId, { inputText: "" });
    setSendError(null);
    sendToCore(text, text, toSent(attachments), origin).catch((error: unknown) => {
      // What was typed is put back, unless the user has started on something else meanwhile.
      setWorkspacePref(workspaceId, (saved) => (saved.inputText ? {} : { inputText: typed }));
      const l = latest.current;
      if (!l.mounted) return;
      setSendError(String(error));
      if (l.draft === "" && l.attachments.length === 0) {
        setDraft(typed);
        files.restore(attachments);
      }
    });
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = composerKeyAction(
      {
        key: event.key,
        shiftKey: event.shiftKey,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        // keyCode 229 marks the Enter that ends a composition in some input methods.
        isComposing: event.nativeEvent.isComposing || event.keyCode === 229,
      },
      choosing,
    );
    if (!action) return;
    event.preventDefault();
    switch (action) {
      case "next":
      case "previous":
        setSelected(movedSelection(selected, matches.length, action));
        break;
      case "pick":
        pick(matches[Math.min(selected, matches.length - 1)]!);
        break;
      case "clear":
        setDraft("");
        break;
      case "send":
        send();
        break;
      case "newline": {
        const box = event.currentTarget;
        const start = box.selectionStart;
        caret.current = { box, at: start + 1 };
        setDraft(draft.slice(0, start) + "\n" + draft.slice(box.selectionEnd));
        break;
      }
    }
  };

  // The workspace's initial prompt: considered once, as soon as nothing the chat does can be missed.
  const initConsidered = useRef(false);
  useEffect(() => {
    if (initConsidered.current || loading || !ready || busy) return;
    initConsidered.current = true;
    const prompt = workspace.init_prompt?.trim() ?? "";
    if (prompt === "" || !empty) return;
    tryNaming(prompt);
    stick();
    // Cleared only once accepted: a prompt that failed to go out is offered again next time.
    sendToCore(prompt, prompt, null, "user").then(() => CoreApi.clearInitPrompt(workspaceId).catch(() => null), showError);
  }, [loading, ready, busy]);

  // A lifecycle action waits for the running turn to end; the load must also be in, or "busy" is not yet known.
  const sentAction = useRef<LifecycleAction | null>(null);
  useEffect(() => {
    if (!pendingAction || busy || loading || sentAction.current === pendingAction) return;
    sentAction.current = pendingAction;
    setSendError(null);
    stick();
    sendToCore(pendingAction.display, pendingAction.prompt, null, "lifecycle").catch(showError);
    onActionConsumed();
  }, [pendingAction, busy, loading]);

  // Kept while only the draft changes: the pickers need not redraw with each key typed.
  const controls = useMemo(
    () =>
      config.map((option) =>
        option.category === "model" ? (
          <ModelPicker
            key={option.id}
            option={option}
            onChange={(value) => setConfig(option.id, value)}
            onManageModels={onManageModels}
          />
        ) : (
          <OptionPicker key={option.id} option={option} onChange={(value) => setConfig(option.id, value)} />
        ),
      ),
    [config, setConfig, onManageModels],
  );

  const { attachments } = files;
  return (
    <div className="shrink-0 p-3">
      {slash && (
        <SlashCommandMenu id={menuId} commands={matches} selectedIndex={selected} onHover={setSelected} onPick={pick} />
      )}
      <TodoStrip todos={todos} busy={busy} />
      <Composer
        value={draft}
        onChange={setDraft}
        onKeyDown={onKeyDown}
        onPaste={files.handlePaste}
        onBlur={saveDraft}
        placeholder="Ask the agent…"
        hint={hint}
        controls={controls}
        attachments={attachments}
        onRemoveAttachment={files.remove}
        onAttachFiles={files.addFiles}
        busy={busy}
        canSend={draft.trim() !== "" || attachments.length > 0}
        onSend={send}
        onStop={abort}
        context={context}
        combobox={{ listId: menuId, shown: choosing, activeId: choosing ? commandOptionId(menuId, selected) : undefined }}
        focusFallback
        // A session just made or opened is where the next words typed are meant to go.
        autoFocus
      />
    </div>
  );
});
