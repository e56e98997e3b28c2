// The frame of the changes panel at the right of the chat: its width and the
// drag that sets it, opening and closing, focus mode over the whole body, and
// the Escape key. What the panel shows is the changes panel's own.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
  type RefObject,
} from "react";

import { CHANGES_PANEL_MIN_PX } from "@/lib/prefs";
import { cn } from "@/lib/cn";
import { usePrefs } from "@/stores/prefs-store";

import { draggedPanelWidth, drawnPanelWidth, hasOpenPopup, isTextEntryTarget } from "./session-logic";

/** The width of the body row holding `ref`'s element, followed continuously; null until first measured. */
function useBodyWidth(ref: RefObject<HTMLElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current?.parentElement;
    if (!el) return;
    // Measured before the first paint, so the panel opens at its final width.
    setWidth(el.getBoundingClientRect().width);
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/** True from the second animation frame on: the first frames draw the panel in place. */
function useAfterFirstFrame(): boolean {
  const [after, setAfter] = useState(false);
  useEffect(() => {
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setAfter(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, []);
  return after;
}

/** Stands in the body row it shares with the chat, as its last child. */
export const ChangesPanelFrame = memo(function ChangesPanelFrame({
  focusMode,
  onFocusModeChange,
  children,
}: {
  focusMode: boolean;
  onFocusModeChange: (on: boolean) => void;
  children: ReactNode;
}) {
  const { prefs, setPref } = usePrefs();
  const open = prefs.changesPanelOpen;
  const [width, setWidth] = useState(() => Math.max(CHANGES_PANEL_MIN_PX, prefs.changesPanelWidthPx));
  const [dragging, setDragging] = useState(false);
  const panelRef = useRef<HTMLElement>(null);
  const bodyWidth = useBodyWidth(panelRef);
  const animate = useAfterFirstFrame() && !dragging;
  const drawn = drawnPanelWidth(width, bodyWidth);

  useEffect(() => {
    if (!open && focusMode) onFocusModeChange(false);
  }, [open, focusMode, onFocusModeChange]);

  const focusRef = useRef(focusMode);
  focusRef.current = focusMode;
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (isTextEntryTarget(event.target) || hasOpenPopup(document)) return;
      event.preventDefault();
      if (focusRef.current) onFocusModeChange(false);
      else setPref("changesPanelOpen", false);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [open, onFocusModeChange, setPref]);

  const latestWidth = useRef(width);
  const startDrag = useCallback(
    (event: ReactPointerEvent<HTMLDivElement>) => {
      const body = panelRef.current?.parentElement;
      if (event.button !== 0 || !body) return;
      event.preventDefault();
      const strip = event.currentTarget;
      strip.setPointerCapture(event.pointerId);
      const cursor = document.body.style.cursor;
      document.body.style.cursor = "col-resize";
      setDragging(true);
      const move = (e: PointerEvent) => {
        const rect = body.getBoundingClientRect();
        latestWidth.current = draggedPanelWidth(e.clientX, rect.right, rect.width);
        setWidth(latestWidth.current);
      };
      const end = () => {
        strip.removeEventListener("pointermove", move);
        strip.removeEventListener("pointerup", end);
        strip.removeEventListener("pointercancel", end);
        document.body.style.cursor = cursor;
        setDragging(false);
        setPref("changesPanelWidthPx", Math.round(latestWidth.current));
      };
      latestWidth.current = width;
      strip.addEventListener("pointermove", move);
      strip.addEventListener("pointerup", end);
      strip.addEventListener("pointercancel", end);
    },
    [setPref, width],
  );

  return (
    <>
      {open && !focusMode && (
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize changes panel"
          data-dragging={dragging ? "" : undefined}
          onPointerDown={startDrag}
          className="w-1 shrink-0 cursor-col-resize touch-none bg-border/60 transition-colors hover:bg-primary/40 data-dragging:bg-primary/50"
        />
      )}
      <aside
        ref={panelRef}
        aria-label="Changes"
        aria-hidden={!open || undefined}
        inert={!open || undefined}
        data-state={open ? "open" : "closed"}
        data-focus-mode={focusMode ? "" : undefined}
        style={focusMode ? undefined : { width: open ? drawn : 0 }}
        className={cn(
          "h-full shrink-0 overflow-hidden",
          open ? "opacity-100" : "opacity-0",
          focusMode && "absolute inset-0 z-20 bg-background",
          animate && !focusMode && "transition-[width,opacity] duration-100 ease-out motion-reduce:transition-none",
        )}
      >
        <div className="h-full" style={focusMode ? undefined : { width: drawn }}>
          {children}
        </div>
      </aside>
    </>
  );
});
