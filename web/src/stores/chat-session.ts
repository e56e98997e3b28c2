// The chat state of the one workspace on screen: its subscriptions, its loads
// and its operations. The transitions themselves live in chat-reducer.ts.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";

import { CoreApi } from "@/core/api";
import { chatEventReaders, readSnapshot } from "@/core/chat-payloads";
import {
  type Attachment,
  type ChatEvent,
  type CommandInfo,
  type ConfigOption,
  type ContextUsage,
  type Entry,
  type PermissionRequest,
  type Todo,
  type TurnOrigin,
} from "@/core/chat-types";
import { CoreConnection, CoreEvents, type Payload } from "@/core/events";
import { FrameBatch } from "@/lib/frame-batch";
import { generations } from "@/lib/generations";
import { keepSubscriptions, type Unsubscribe } from "@/lib/subscriptions";

import { chatReducer, entriesOf, initialChatState, isBusy } from "./chat-reducer";

export interface ChatSession {
  entries: Entry[];
  config: ConfigOption[];
  context: ContextUsage | null;
  commands: CommandInfo[];
  permissions: PermissionRequest[];
  /** The last workspace:todos list; empty until the first one arrives. */
  todos: Todo[];
  hasMore: boolean;
  loading: boolean;
  /** Every subscription is live: nothing the chat causes from now on can be missed. */
  ready: boolean;
  busy: boolean;
  /** Rejects with the core's error text. */
  send: (display: string, sent: string, attachments?: Attachment[] | null, origin?: TurnOrigin) => Promise<null>;
  abort: () => void;
  /** The new value shows once the core answers with chat:config. */
  setConfig: (optionId: string, value: string) => void;
  /** `optionId` null cancels the request. */
  answerPermission: (requestId: string, optionId: string | null) => void;
  loadMore: () => Promise<void>;
}

const subscriptions = [
  [CoreEvents.onChatEntry, chatEventReaders["chat:entry"]],
  [CoreEvents.onChatBlock, chatEventReaders["chat:block"]],
  [CoreEvents.onChatTurn, chatEventReaders["chat:turn"]],
  [CoreEvents.onChatPermission, chatEventReaders["chat:permission"]],
  [CoreEvents.onChatConfig, chatEventReaders["chat:config"]],
  [CoreEvents.onChatContext, chatEventReaders["chat:context"]],
  [CoreEvents.onChatCommands, chatEventReaders["chat:commands"]],
  [CoreEvents.onWorkspaceTodos, chatEventReaders["workspace:todos"]],
  [CoreEvents.onChatReset, null],
] as const;

// Held outside React state because event handlers must see it at once.
interface Loads {
  /** Events held back while chat_open runs; null when no full load runs. */
  queue: ChatEvent[] | null;
  /** Started anew by every full load, so a page from before it is dropped. */
  generation: ReturnType<typeof generations>;
  /** Settles when the full load under way has; null when none runs. */
  full: Promise<void> | null;
  page: Promise<void> | null;
  oldestSeq: number | null;
}

/** Each call of the listener given to `reloadOn` loads the newest page again, as chat:reset does. */
export function useChatSession(workspaceId: string, reloadOn?: (listener: () => void) => Unsubscribe): ChatSession {
  const [state, dispatch] = useReducer(chatReducer, initialChatState);
  const [ready, setReady] = useState(false);
  const loads = useRef<Loads>({ queue: null, generation: generations(), full: null, page: null, oldestSeq: null });
  const reload = useRef<(() => void) | null>(null);
  useEffect(() => {
    loads.current.oldestSeq = state.oldestSeq;
  }, [state.oldestSeq]);

  useEffect(() => {
    let disposed = false;
    const l = loads.current;
    l.queue = null;
    l.full = null;
    l.page = null;
    dispatch({ kind: "clear" });
    setReady(false);
    // The pieces of a streamed answer are applied together, once a frame.
    const pieces = new FrameBatch<ChatEvent>((events) => dispatch({ kind: "events", events }));

    const fullLoad = () => {
      pieces.flush();
      const generation = l.generation.next();
      // Whatever a reset's predecessors changed is in the snapshot read after it,
      // so a reload starts with an empty queue.
      l.queue = [];
      dispatch({ kind: "loadStart" });
      const settle = (snapshot: ReturnType<typeof readSnapshot>) => {
        if (disposed || !generation()) return;
        const queued = l.queue ?? [];
        l.queue = null;
        l.full = null;
        // Paging goes on from the reloaded page's first entry, before it is even drawn.
        if (snapshot) l.oldestSeq = snapshot.entries[0]?.seq ?? null;
        dispatch(snapshot ? { kind: "loaded", snapshot, queued } : { kind: "loadFailed", queued });
      };
      l.full = CoreApi.chatOpen(workspaceId).then(
        (result) => settle(readSnapshot(result)),
        () => settle(null),
      );
    };

    const fold = (event: ChatEvent) => {
      if (l.queue) {
        l.queue.push(event);
        return;
      }
      if (event.kind === "block") return pieces.add(event);
      // Anything else comes after the pieces before it, in the same render as them.
      pieces.flush();
      dispatch(event);
    };

    const pending = subscriptions.map(([subscribe, read]) =>
      subscribe((payload: Payload) => {
        if (disposed || payload.workspaceId !== workspaceId) return;
        if (read === null) return fullLoad();
        const event = read(payload);
        if (event) fold(event);
      }),
    );
    const unsubscribe = keepSubscriptions(pending);
    Promise.all(pending).then(
      () => !disposed && setReady(true),
      () => {},
    );
    fullLoad();
    reload.current = fullLoad;
    // Whatever streamed while the page was away is in the snapshot read after it.
    const offReconnect = CoreConnection.onReconnected(fullLoad);

    return () => {
      disposed = true;
      pieces.cancel();
      offReconnect();
      reload.current = null;
      unsubscribe();
    };
  }, [workspaceId]);

  useEffect(() => reloadOn?.(() => reload.current?.()), [reloadOn]);

  const send = useCallback(
    (display: string, sent: string, attachments?: Attachment[] | null, origin?: TurnOrigin) =>
      CoreApi.chatSend({ workspaceId, display, sent, attachments, origin }),
    [workspaceId],
  );

  const abort = useCallback(() => void CoreApi.chatAbort(workspaceId).catch(() => {}), [workspaceId]);

  const setConfig = useCallback(
    (optionId: string, value: string) => void CoreApi.chatSetConfig(workspaceId, optionId, value).catch(() => {}),
    [workspaceId],
  );

  const answerPermission = useCallback(
    (requestId: string, optionId: string | null) => {
      dispatch({ kind: "answered", requestId });
      void CoreApi.chatAnswerPermission(workspaceId, requestId, optionId).catch(() => {});
    },
    [workspaceId],
  );

  const loadMore = useCallback(() => {
    const l = loads.current;
    // A second press before the page arrives would ask for the same page again.
    if (l.page) return l.page;
    const older = (): Promise<void> => {
      // During a full load the page below is the one below what that load brings (or what a
      // later load brings, when another one started meanwhile); none once the chat is gone.
      const full = l.full;
      if (full) return full.then(() => (l.full === full ? undefined : older()));
      const before = l.oldestSeq;
      if (before === null) return Promise.resolve();
      const generation = l.generation.now();
      return CoreApi.chatHistory(workspaceId, before).then(
        (result) => {
          const snapshot = readSnapshot(result);
          if (!snapshot) return;
          // Asked for below a first page that a full load has since replaced: it would leave a
          // gap, so the press pages from what that load brought instead.
          if (!generation()) return older();
          // The next press may come before this page is drawn; it must ask for the page below.
          if (snapshot.entries.length > 0) l.oldestSeq = Math.min(before, snapshot.entries[0].seq);
          dispatch({ kind: "page", snapshot });
        },
        () => {},
      );
    };
    const page = older().finally(() => {
      if (l.page === page) l.page = null;
    });
    l.page = page;
    return page;
  }, [workspaceId]);

  const entries = useMemo(() => entriesOf(state), [state.bySeq, state.seqs]);
  const busy = useMemo(() => isBusy(entries), [entries]);

  return useMemo(
    () => ({
      entries,
      config: state.config,
      context: state.context,
      commands: state.commands,
      permissions: state.permissions,
      todos: state.todos,
      // Not offered while a full load runs: where the older entries begin is known only after it.
      hasMore: state.hasMore && !state.loading,
      loading: state.loading,
      ready,
      busy,
      send,
      abort,
      setConfig,
      answerPermission,
      loadMore,
    }),
    [entries, state, ready, busy, send, abort, setConfig, answerPermission, loadMore],
  );
}
