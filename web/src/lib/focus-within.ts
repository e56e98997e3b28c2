// Whether the keyboard focus is inside an element, for showing its controls while the keyboard is
// on it. A style rule of the form `.group:focus-within .x` would say the same, but when the style
// sheet holds one, WebKitGTK answers every move of the focus by styling anew the whole subtree of
// each element whose `:focus-within` changed, up to the document: with a diff of 10,000 lines in
// the page, opening a comment box took a third of a second there. So the page's style sheet holds
// no `:focus-within` above another element, and the focus is followed here instead.
import { useMemo, useState, type FocusEvent } from "react";

export interface FocusWithinHandlers {
  onFocus: () => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
}

/** Whether the focus is in the element the handlers are spread on (or in a popup it opened). */
export function useFocusWithin(): [boolean, FocusWithinHandlers] {
  const [within, setWithin] = useState(false);
  const handlers = useMemo<FocusWithinHandlers>(
    () => ({
      onFocus: () => setWithin(true),
      onBlur: (event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setWithin(false);
      },
    }),
    [],
  );
  return [within, handlers];
}
