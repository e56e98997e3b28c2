// The OpenCode configuration file of one scope, edited as the raw text it
// is: comments and layout are the user's and are written back untouched.
// Saving is only offered for the text of the scope on screen, once it has
// been read: an empty box or another scope's text must never replace a file.
import { RotateCwIcon, SaveIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";

import { CoreApi } from "@/core/api";
import { notifyFailure } from "@/lib/notify";
import { Button } from "@/ui/button";
import { SectionHeading } from "@/ui/section-heading";
import { Segmented, SegmentedItem } from "@/ui/segmented";
import { Textarea } from "@/ui/textarea";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/ui/tooltip";

export type ConfigScope = "project" | "global";

const SCHEMA_PLACEHOLDER = '{\n  "$schema": "https://opencode.ai/config.json"\n}';

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function OpencodeConfigEditor({ workspaceId, onRestarted }: { workspaceId: string; onRestarted: () => void }) {
  const [scope, setScope] = useState<ConfigScope>("project");
  const target = scope === "project" ? workspaceId : null;
  const key = `${scope}:${target ?? ""}`;
  const [content, setContent] = useState("");
  const [path, setPath] = useState("");
  const [readKey, setReadKey] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const shownKey = useRef(key);
  shownKey.current = key;

  useEffect(() => {
    let current = true;
    setReadKey(null);
    setContent("");
    setPath("");
    CoreApi.readConfig(scope, target).then(
      (file) => {
        // An answer for a scope or workspace no longer on screen is dropped.
        if (!current) return;
        setContent(text(file.content));
        setPath(text(file.path));
        setReadKey(`${scope}:${target ?? ""}`);
      },
      (error: unknown) => current && notifyFailure("Could not read config", error),
    );
    return () => {
      current = false;
    };
  }, [scope, target]);

  const ready = readKey === key;

  async function save(restart: boolean) {
    const savedKey = key;
    setSaving(true);
    try {
      const written = await CoreApi.writeConfig(scope, content, target);
      if (shownKey.current === savedKey && typeof written === "string") setPath(written);
      if (restart) {
        await CoreApi.restartServer(workspaceId);
        onRestarted();
        toast.success("Saved & restarted");
      } else {
        toast.success("Saved");
      }
    } catch (error) {
      notifyFailure("Could not save config", error);
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-3">
        <Segmented aria-label="Scope" value={scope} onValueChange={(v) => setScope(v as ConfigScope)}>
          <SegmentedItem value="project">Project</SegmentedItem>
          <SegmentedItem value="global">Global</SegmentedItem>
        </Segmented>
        <Tooltip>
          <TooltipTrigger asChild>
            <span className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground">
              {path}
            </span>
          </TooltipTrigger>
          {path && <TooltipContent className="max-w-md break-all">{path}</TooltipContent>}
        </Tooltip>
        <Button variant="ghost" size="sm" disabled={!ready || saving} onClick={() => void save(false)}>
          <SaveIcon aria-hidden />
          Save
        </Button>
        <Button size="sm" disabled={!ready || saving} onClick={() => void save(true)}>
          <RotateCwIcon aria-hidden />
          Save & restart
        </Button>
      </div>
      <Textarea
        aria-label="Config file"
        aria-busy={!ready}
        readOnly={!ready}
        spellCheck={false}
        placeholder={SCHEMA_PLACEHOLDER}
        value={content}
        onChange={(e) => setContent(e.target.value)}
        className="h-64 resize-none font-mono text-xs [field-sizing:fixed] md:text-xs"
      />
      {[
        ["Effective config", "Start the workspace to see the merged config."],
        ["Agents", "—"],
        ["Commands", "—"],
      ].map(([title, body]) => (
        <section key={title} className="flex flex-col gap-1.5 border-t pt-3">
          <SectionHeading>{title}</SectionHeading>
          <p className="text-xs text-muted-foreground">{body}</p>
        </section>
      ))}
    </div>
  );
}
