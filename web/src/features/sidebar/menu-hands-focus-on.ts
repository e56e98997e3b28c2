import { useState } from "react";

/**
 * For a menu with items that open a screen taking the focus itself (a new session's composer).
 * A menu gives the focus back to its trigger once its closing animation ends, which can be after
 * that screen has taken it: what the person types next would then go to the trigger. An item
 * chosen through `handOn` has the menu give the focus back to nothing, leaving it to the screen;
 * until that screen is drawn the page's focus rescue keeps it in the sidebar.
 */
export function useMenuHandsFocusOn() {
  const [state] = useState(() => {
    let handing = false;
    return {
      handOn: (select: () => void) => () => {
        handing = true;
        select();
      },
      onCloseAutoFocus: (event: Event) => {
        if (!handing) return;
        handing = false;
        event.preventDefault();
      },
    };
  });
  return state;
}
