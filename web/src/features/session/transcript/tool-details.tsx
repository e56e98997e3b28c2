// What an open tool row shows, by the kind of tool.
import type { ToolBlock } from "@/core/chat-types";
import type { Json } from "@/core/types";
import { cn } from "@/lib/cn";

import { Markdown } from "../markdown";
import { isLinkUrl } from "../safe-urls";
import { inputValueText, type ToolVerb } from "../transcript-logic";
import { EditDiff } from "./edit-diff";

const scrollBox = "max-h-64 overflow-auto whitespace-pre-wrap break-words";

function inputFields(input: Json): [string, Json][] {
  return typeof input === "object" && input !== null && !Array.isArray(input) ? Object.entries(input) : [];
}

export function ToolDetails({ block, verb }: { block: ToolBlock; verb: ToolVerb }) {
  const output = block.output ?? "";
  if (verb.kind === "edit" && block.diff) return <EditDiff diff={block.diff} />;
  if (verb.kind === "execute") {
    return (
      <div className="rounded-md border bg-background p-2 font-mono text-[11px]" data-slot="terminal">
        <div className="break-all whitespace-pre-wrap">
          <span className="text-primary select-none">❯ </span>
          {verb.object}
        </div>
        {output !== "" && (
          <div className={cn("mt-1.5", scrollBox, block.status === "failed" ? "text-destructive" : "text-muted-foreground")}>
            {output}
          </div>
        )}
      </div>
    );
  }
  if (verb.kind === "search" && output !== "") {
    return <pre className={cn("rounded-md bg-muted/50 p-2 font-mono text-[11px]", scrollBox)}>{output}</pre>;
  }
  if (verb.kind === "task" && output !== "") {
    return <Markdown text={output} className="text-xs text-muted-foreground" />;
  }

  const fields = inputFields(block.input);
  const rawUrl = fields.find(([key]) => key === "url")?.[1];
  const url = verb.kind === "fetch" && typeof rawUrl === "string" ? rawUrl : null;
  return (
    <div className="flex min-w-0 flex-col gap-2 text-[11px]">
      {url !== null &&
        (isLinkUrl(url) ? (
          <a href={url} target="_blank" rel="noreferrer" className="break-all text-primary underline">
            {url}
          </a>
        ) : (
          <span className="break-all">{url}</span>
        ))}
      {fields.length > 0 && (
        <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1">
          {fields.map(([key, value]) => (
            <div key={key} className="contents">
              <dt className="font-mono text-muted-foreground">{key}</dt>
              <dd className="min-w-0 font-mono break-words whitespace-pre-wrap">{inputValueText(value)}</dd>
            </div>
          ))}
        </dl>
      )}
      {output !== "" ? (
        <div className={cn("rounded-md bg-muted/50 p-2 font-mono text-muted-foreground", scrollBox)}>{output}</div>
      ) : (
        block.rawOutput !== null && (
          <pre className={cn("rounded-md bg-muted/50 p-2 font-mono text-muted-foreground", scrollBox)}>
            {JSON.stringify(block.rawOutput, null, 2)}
          </pre>
        )
      )}
    </div>
  );
}
