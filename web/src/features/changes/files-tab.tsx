// The Files tab: every file of the workspace as a folder tree.
import {
  ChevronDownIcon,
  ChevronRightIcon,
  ExternalLinkIcon,
  FileDiffIcon,
  FileIcon,
  FolderIcon,
  LoaderCircleIcon,
  TriangleAlertIcon,
} from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { CoreApi } from "@/core/api";
import type { Workspace } from "@/core/types";
import { notifyFailure } from "@/lib/notify";
import { usePrefs } from "@/stores/prefs-store";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

import { buildFileTree, type FileTreeNode } from "./file-tree";

const indent = (depth: number) => ({ paddingLeft: 8 + 14 * depth });

function TreeRows({
  nodes,
  depth,
  expanded,
  onToggle,
  onViewFile,
  onOpenExternal,
}: {
  nodes: FileTreeNode[];
  depth: number;
  expanded: ReadonlySet<string>;
  onToggle: (path: string) => void;
  onViewFile: (path: string) => void;
  onOpenExternal: (path: string) => void;
}) {
  return nodes.map((node) => {
    const open = expanded.has(node.path);
    return (
      <li key={node.path}>
        <div className="group/row relative">
          <Tooltip delayDuration={600}>
            <TooltipTrigger asChild>
              <button
                type="button"
                aria-expanded={node.isFile ? undefined : open}
                onClick={() => (node.isFile ? onViewFile(node.path) : onToggle(node.path))}
                style={indent(depth)}
                className="flex h-7 w-full items-center gap-1.5 pr-8 text-left text-xs outline-none hover:bg-muted/50 focus-visible:bg-muted focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:ring-inset"
              >
                {node.isFile ? (
                  <FileIcon className="ml-5 size-3.5 shrink-0 text-muted-foreground" />
                ) : (
                  <>
                    {open ? (
                      <ChevronDownIcon className="size-3.5 shrink-0 text-muted-foreground" />
                    ) : (
                      <ChevronRightIcon className="size-3.5 shrink-0 text-muted-foreground" />
                    )}
                    <FolderIcon className="size-3.5 shrink-0 text-muted-foreground" />
                  </>
                )}
                <span className="min-w-0 truncate">{node.name}</span>
              </button>
            </TooltipTrigger>
            <TooltipContent side="bottom" align="start" className="max-w-md break-all">
              {node.path}
            </TooltipContent>
          </Tooltip>
          {node.isFile && (
            <Tooltip>
              <TooltipTrigger asChild>
                <Button
                  variant="ghost"
                  size="icon-xs"
                  aria-label="Open in external editor"
                  onClick={() => onOpenExternal(node.path)}
                  className="absolute top-0.5 right-1 opacity-0 group-hover/row:opacity-100 focus-visible:opacity-100"
                >
                  <ExternalLinkIcon />
                </Button>
              </TooltipTrigger>
              <TooltipContent>Open in external editor</TooltipContent>
            </Tooltip>
          )}
        </div>
        {!node.isFile && open && (
          <ul>
            <TreeRows
              nodes={node.children}
              depth={depth + 1}
              expanded={expanded}
              onToggle={onToggle}
              onViewFile={onViewFile}
              onOpenExternal={onOpenExternal}
            />
          </ul>
        )}
      </li>
    );
  });
}

export function FilesTab({ workspace, onViewFile }: { workspace: Workspace; onViewFile: (path: string) => void }) {
  const { prefs } = usePrefs();
  const [files, setFiles] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const tree = useMemo(() => buildFileTree(files ?? []), [files]);

  useEffect(() => {
    let live = true;
    setFiles(null);
    setFailure(null);
    CoreApi.workspaceFiles(workspace.id).then(
      (list) => {
        if (live) setFiles(Array.isArray(list) ? list : []);
      },
      (error) => {
        if (live) setFailure(String(error));
      },
    );
    return () => {
      live = false;
    };
  }, [workspace.id]);

  const toggle = (path: string) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  const openExternal = (path: string) => {
    CoreApi.openExternal(`${workspace.path}/${path}`, prefs.editorApp).catch((error) =>
      notifyFailure("Could not open", error),
    );
  };

  if (failure !== null)
    return (
      <EmptyState icon={<TriangleAlertIcon className="text-destructive" />} className="h-full">
        <p>Could not list the files.</p>
        <p className="mt-1 font-mono text-xs break-all select-text">{failure}</p>
      </EmptyState>
    );
  if (files === null)
    return (
      <div className="flex h-full items-center justify-center gap-2 text-sm text-muted-foreground">
        <LoaderCircleIcon className="size-4 animate-spin" />
        Loading files…
      </div>
    );
  if (tree.length === 0)
    return (
      <EmptyState icon={<FileDiffIcon />} className="h-full">
        No files.
      </EmptyState>
    );

  return (
    <div className="h-full overflow-y-auto py-1">
      <ul aria-label="Files">
        <TreeRows
          nodes={tree}
          depth={0}
          expanded={expanded}
          onToggle={toggle}
          onViewFile={onViewFile}
          onOpenExternal={openExternal}
        />
      </ul>
    </div>
  );
}
