// One workspace file, read-only, with line numbers.
import { FileWarningIcon, LoaderCircleIcon, TriangleAlertIcon } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { CoreApi } from "@/core/api";
import type { FileContent } from "@/core/types";
import { EmptyState } from "@/ui/empty-state";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { formatFileSize, textLines } from "./file-tree";

type ViewerState = { kind: "loading" } | { kind: "ready"; file: FileContent } | { kind: "error"; message: string };

function TextView({ file }: { file: FileContent }) {
  const lines = useMemo(() => textLines(file.content), [file.content]);
  return (
    <div className="flex h-full min-h-0 flex-col">
      <div className="flex h-8 shrink-0 items-center gap-2 border-b px-3 text-xs text-muted-foreground">
        <Tooltip delayDuration={400}>
          <TooltipTrigger asChild>
            <span className="min-w-0 truncate font-mono text-foreground">{file.path}</span>
          </TooltipTrigger>
          <TooltipContent className="max-w-md break-all">{file.path}</TooltipContent>
        </Tooltip>
        <span className="shrink-0 tabular-nums">
          {lines.length} lines · {formatFileSize(file.size)}
        </span>
        {file.truncated && <span className="shrink-0 text-warning">truncated</span>}
      </div>
      <div className="min-h-0 flex-1 overflow-auto py-1 font-mono text-[12px] leading-[1.5]">
        {lines.map((line, i) => (
          <div key={i} className="flex">
            <span className="w-12 shrink-0 pr-3 text-right text-muted-foreground tabular-nums select-none">{i + 1}</span>
            <span className="min-w-0 flex-1 pr-3 whitespace-pre-wrap wrap-anywhere select-text">{line === "" ? " " : line}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function FileViewer({ workspaceId, file }: { workspaceId: string; file: string }) {
  const [state, setState] = useState<ViewerState>({ kind: "loading" });

  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    CoreApi.readFile(workspaceId, file).then(
      (content) => {
        if (live) setState({ kind: "ready", file: content });
      },
      (error) => {
        if (live) setState({ kind: "error", message: String(error) });
      },
    );
    return () => {
      live = false;
    };
  }, [workspaceId, file]);

  switch (state.kind) {
    case "loading":
      return (
        <div className="flex h-full items-center justify-center gap-2 text-sm text-muted-foreground">
          <LoaderCircleIcon className="size-4 animate-spin" />
          Loading file…
        </div>
      );
    case "error":
      return (
        <EmptyState icon={<TriangleAlertIcon className="text-destructive" />} className="h-full">
          <p>Could not open this file.</p>
          <p className="mt-1 font-mono text-xs break-all select-text">{state.message}</p>
        </EmptyState>
      );
    case "ready":
      if (state.file.binary)
        return (
          <EmptyState icon={<FileWarningIcon />} className="h-full">
            Binary file not shown ({formatFileSize(state.file.size)}).
          </EmptyState>
        );
      return <TextView file={state.file} />;
  }
}
