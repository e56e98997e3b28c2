import { Slot, Tooltip as TooltipPrimitive } from "radix-ui";
import {
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentProps,
  type FocusEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  type RefObject,
} from "react";
import { flushSync } from "react-dom";

import { cn } from "@/lib/cn";

function TooltipProvider({ delayDuration = 0, ...props }: ComponentProps<typeof TooltipPrimitive.Provider>) {
  return <TooltipPrimitive.Provider data-slot="tooltip-provider" delayDuration={delayDuration} {...props} />;
}

/** Needs a `TooltipProvider` above it; the page mounts one for every screen. */
function Tooltip(props: ComponentProps<typeof TooltipPrimitive.Root>) {
  return <TooltipPrimitive.Root data-slot="tooltip" {...props} />;
}

const TRIGGER = "data-tooltip-trigger";

/**
 * Whether a focus that reached this trigger is its own. React hands a trigger every focus inside
 * it, also one in a menu opened from a control inside it (in a portal elsewhere in the document)
 * and one on a control inside it with a tooltip of its own: the tooltip would then open over
 * that menu, be the topmost layer and take the Escape meant to close the menu, or open beside
 * the inner control's. Only the innermost trigger around the focused element in the document
 * opens.
 */
function ownFocus(event: FocusEvent<HTMLElement>): boolean {
  const target = event.target as Element;
  return target.closest(`[${TRIGGER}]`) === event.currentTarget;
}

function TooltipTrigger({ onFocus, ...props }: ComponentProps<typeof TooltipPrimitive.Trigger>) {
  return (
    <TooltipPrimitive.Trigger
      data-slot="tooltip-trigger"
      {...{ [TRIGGER]: "" }}
      onFocus={(event) => {
        onFocus?.(event);
        // The primitive opens on a focus whose default is not prevented.
        if (!ownFocus(event)) event.preventDefault();
      }}
      {...props}
    />
  );
}

function TooltipContent({
  className,
  sideOffset = 4,
  children,
  ...props
}: ComponentProps<typeof TooltipPrimitive.Content>) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        data-slot="tooltip-content"
        sideOffset={sideOffset}
        className={cn(
          "z-50 w-fit max-w-xs origin-(--radix-tooltip-content-transform-origin) rounded-md bg-foreground px-3 py-1.5 text-xs text-balance text-background",
          className,
        )}
        {...props}
      >
        {children}
        <TooltipPrimitive.Arrow className="z-50 size-2.5 translate-y-[calc(-50%-2px)] rotate-45 rounded-[2px] bg-foreground fill-foreground" />
      </TooltipPrimitive.Content>
    </TooltipPrimitive.Portal>
  );
}

type Given = Record<string, unknown>;
type Handler = (event: unknown) => void;

/**
 * A stand-in child of Radix's trigger that renders nothing: what the trigger gives its child (its
 * handlers, state attributes and ref) goes to the real trigger element instead.
 */
function HandOver({
  element,
  onGiven,
  ref,
  ...given
}: Given & { element: RefObject<HTMLElement | null>; onGiven: (given: Given) => void; ref?: Ref<HTMLElement> }) {
  useLayoutEffect(() => {
    const el = element.current;
    if (!el || !ref) return;
    if (typeof ref !== "function") {
      ref.current = el;
      return () => void (ref.current = null);
    }
    const cleanup = ref(el);
    return typeof cleanup === "function" ? cleanup : () => void ref(null);
  }, [element, ref]);
  useLayoutEffect(() => onGiven(given));
  return null;
}

const sameGiven = (a: Given, b: Given) => {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
};

type LazyTooltipProps = Omit<ComponentProps<typeof TooltipContent>, "children" | "content"> & {
  /** The trigger: one element that puts the props it is given on its DOM element and passes its ref on. */
  children: ReactElement;
  content: ReactNode;
  delayDuration?: number;
};

/**
 * A tooltip for the controls of a long list, whose rows come and go by the hundred: its Radix
 * parts mount only once the pointer first enters the trigger or the trigger takes the focus, and
 * from then on it behaves as `Tooltip` does. Radix's trigger would have to wrap the element, and
 * wrapping it later builds the element anew, which drops the focus; so the element stays where it
 * stands, and Radix's trigger wraps a stand-in that hands it all it is given.
 * The other props go to the content, as `TooltipContent` takes them.
 */
function LazyTooltip({ children, content, delayDuration, ...contentProps }: LazyTooltipProps) {
  const [armed, setArmed] = useState(false);
  const element = useRef<HTMLElement>(null);
  // A focus that came before Radix was there, handed to it once it is.
  const focus = useRef<FocusEvent<HTMLElement> | null>(null);
  const latest = useRef<Given | null>(null);
  const relays = useRef(new Map<string, Handler>());
  const [given, setGiven] = useState<Given>({});

  const onGiven = useCallback((next: Given) => {
    const first = latest.current === null;
    latest.current = next;
    // The handlers change with every drawing of Radix's trigger; the element calls the latest through
    // a relay of its own for each, so that only a new attribute draws the element again.
    const shown: Given = {};
    for (const [name, value] of Object.entries(next)) {
      if (typeof value !== "function") {
        shown[name] = value;
        continue;
      }
      let relay = relays.current.get(name);
      if (!relay) relays.current.set(name, (relay = (event) => (latest.current?.[name] as Handler | undefined)?.(event)));
      shown[name] = relay;
    }
    setGiven((was) => (sameGiven(was, shown) ? was : shown));
    if (first && focus.current && element.current === document.activeElement) (next.onFocus as Handler | undefined)?.(focus.current);
    focus.current = null;
  }, []);

  const radix = given as Record<string, Handler | undefined>;
  return (
    <>
      <Slot.Root
        data-slot="tooltip-trigger"
        {...{ [TRIGGER]: "" }}
        {...given}
        ref={element}
        onPointerEnter={(e) => {
          // At once, so that Radix sees the pointer's next move.
          if (!armed) flushSync(() => setArmed(true));
          radix.onPointerEnter?.(e);
        }}
        onFocus={(e) => {
          if (!ownFocus(e)) e.preventDefault();
          else if (!armed) {
            focus.current = e;
            setArmed(true);
          }
          radix.onFocus?.(e);
        }}
      >
        {children}
      </Slot.Root>
      {armed && (
        <Tooltip delayDuration={delayDuration}>
          <TooltipPrimitive.Trigger asChild>
            <HandOver element={element} onGiven={onGiven} />
          </TooltipPrimitive.Trigger>
          <TooltipContent {...contentProps}>{content}</TooltipContent>
        </Tooltip>
      )}
    </>
  );
}

export { LazyTooltip, Tooltip, TooltipContent, TooltipProvider, TooltipTrigger };
