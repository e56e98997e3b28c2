import type { MouseEvent } from "react";

import { CoreApi } from "@/core/api";

const INTERACTIVE = "button, a, input, textarea, select, [role='button'], [role='menuitem'], [contenteditable]";

/** Header bars move the window like a title bar; their controls keep working. */
export const dragRegion = {
  "data-drag-region": "",
  onMouseDown(event: MouseEvent) {
    if (event.button !== 0 || (event.target as Element).closest(INTERACTIVE)) return;
    void CoreApi.shell.startDrag().catch(() => {});
  },
  onDoubleClick(event: MouseEvent) {
    if ((event.target as Element).closest(INTERACTIVE)) return;
    void CoreApi.shell.toggleMaximize().catch(() => {});
  },
};
