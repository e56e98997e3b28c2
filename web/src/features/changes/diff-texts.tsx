// The diff texts of the diff view's cards, held below the view itself: each
// answer redraws the drawn cards that read the texts, not the view with its
// hundreds of placeholders and gaps (in WebKitGTK that redraw came once per
// answer and cost a good part of a frame each time).
import { createContext, memo, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { CoreApi } from "@/core/api";

import { FileDiffCard, type FileDiffCardProps } from "./file-diff-card";

const NO_TEXTS: ReadonlyMap<string, string> = new Map();

/** What was asked for in one state of the changes (workspace, list and newest turn). */
export interface Book {
  state: string;
  done: Set<string>;
  inFlight: Set<string>;
}

interface Texts {
  texts: ReadonlyMap<string, string>;
  /** Answered (or failed) in the current state. */
  done: ReadonlySet<string>;
}

const TextsContext = createContext<Texts>({ texts: NO_TEXTS, done: new Set() });

/**
 * Requests made before their view asked for them: the file a person opens is asked for at the
 * press, not once the view around it has been drawn (in WebKitGTK a good part of a frame later).
 * One not taken soon (the view did not open) is dropped.
 */
const early = new Map<string, { answer: Promise<string>; at: number }>();
const EARLY_KEEP_MS = 1000;
const earlyKey = (workspaceId: string, path: string) => `${workspaceId}\n${path}`;

export function askDiffEarly(workspaceId: string, path: string) {
  const key = earlyKey(workspaceId, path);
  // A second press (a double click) takes the answer already on its way.
  const asked = early.get(key);
  if (asked && performance.now() - asked.at < EARLY_KEEP_MS) return;
  const entry = { answer: CoreApi.workspaceFileDiff(workspaceId, path), at: performance.now() };
  // Its failure is the taker's to see; one nobody takes is no error.
  entry.answer.catch(() => {});
  early.set(key, entry);
  setTimeout(() => {
    if (early.get(key) === entry) early.delete(key);
  }, EARLY_KEEP_MS);
}

/** The file's diff: the early request when one was made a moment ago, else a new one. */
export function fetchDiff(workspaceId: string, path: string): Promise<string> {
  const key = earlyKey(workspaceId, path);
  const entry = early.get(key);
  early.delete(key);
  if (entry && performance.now() - entry.at < EARLY_KEEP_MS) return entry.answer;
  return CoreApi.workspaceFileDiff(workspaceId, path);
}

/**
 * The diffs of the files asked for, fetched a few at a time. A new state of
 * the changes asks again for what is near the view, each card showing the text
 * it had until its new one arrives; an answer for an older state, or one that
 * ends after the view closed, is dropped, and a file whose diff fails keeps the
 * text it shows.
 */
function useDiffTexts(workspaceId: string, state: string, ask: (book: Book, flying: number) => string[], kept: readonly string[]) {
  const [texts, setTexts] = useState(NO_TEXTS);
  const [answers, setAnswers] = useState(0);
  const book = useRef<Book>({ state, done: new Set(), inFlight: new Set() });
  if (book.current.state !== state) book.current = { state, done: new Set(), inFlight: new Set() };
  const flying = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The texts of files no longer changed go.
  const keptNow = useRef(kept);
  keptNow.current = kept;
  useEffect(() => {
    const paths = new Set(keptNow.current);
    setTexts((m) => ([...m.keys()].every((p) => paths.has(p)) ? m : new Map([...m].filter(([p]) => paths.has(p)))));
  }, [state]);

  useEffect(() => {
    const b = book.current;
    for (const path of ask(b, flying.current)) {
      b.inFlight.add(path);
      flying.current++;
      const answered = (text: string | null) => {
        flying.current--;
        b.inFlight.delete(path);
        b.done.add(path);
        if (!live.current) return;
        if (text !== null && book.current === b) setTexts((m) => new Map(m).set(path, text));
        // Room for the next request, whichever state it is for.
        setAnswers((n) => n + 1);
      };
      fetchDiff(workspaceId, path).then(
        (text) => answered(typeof text === "string" ? text : ""),
        () => answered(null),
      );
    }
  });

  const done = book.current.done;
  // The done set grows in place: each answer makes a new value for the cards to see it.
  return useMemo<Texts>(() => ({ texts, done }), [texts, done, answers]);
}

export interface DiffTextsProps {
  workspaceId: string;
  state: string;
  /** The paths to ask for now, given what was asked for in this state and the requests in flight. */
  ask: (book: Book, flying: number) => string[];
  /** The paths whose texts are kept (the changed files). */
  kept: readonly string[];
  /** A path whose text's arrival the view waits for, and what it is told. */
  watched: string | null;
  onWatched: (arrived: boolean) => void;
  children: ReactNode;
}

/** Fetches the texts and gives them to the cards drawn with CardWithText inside it. */
export function DiffTexts({ workspaceId, state, ask, kept, watched, onWatched, children }: DiffTextsProps) {
  const value = useDiffTexts(workspaceId, state, ask, kept);
  const arrived = watched !== null && value.texts.has(watched);
  // Before the frame is drawn, so that the view moves to the arrived text in the same frame.
  useLayoutEffect(() => onWatched(arrived), [arrived, onWatched]);
  return <TextsContext.Provider value={value}>{children}</TextsContext.Provider>;
}

/** A drawn card with its file's text and whether a new one is on its way. */
export const CardWithText = memo(function CardWithText(props: Omit<FileDiffCardProps, "text" | "pending">) {
  const { texts, done } = useContext(TextsContext);
  const path = props.change.path;
  return <FileDiffCard {...props} text={texts.get(path)} pending={!done.has(path)} />;
});
