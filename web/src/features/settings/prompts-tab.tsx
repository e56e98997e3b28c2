import { useId } from "react";

import type { ProjectPrompts } from "@/core/types";
import { Button } from "@/ui/button";
import { Field } from "@/ui/field";
import { Textarea } from "@/ui/textarea";

import { PROMPT_ROWS, promptPlaceholder } from "./project-update";

export function PromptsTab({
  prompts,
  onChange,
  saving,
  onSave,
}: {
  prompts: ProjectPrompts;
  onChange: (prompts: ProjectPrompts) => void;
  saving: boolean;
  onSave: () => void;
}) {
  const id = useId();
  return (
    <div className="flex flex-col gap-5">
      {PROMPT_ROWS.map(({ key, label }) => (
        <Field key={key} label={label} htmlFor={`${id}-${key}`}>
          <Textarea
            id={`${id}-${key}`}
            placeholder={promptPlaceholder(label)}
            className="min-h-20 font-mono text-xs md:text-xs"
            value={prompts[key] ?? ""}
            onChange={(e) => onChange({ ...prompts, [key]: e.target.value })}
          />
        </Field>
      ))}
      <div className="flex justify-end">
        <Button disabled={saving} onClick={onSave}>
          {saving ? "Saving…" : "Save prompts"}
        </Button>
      </div>
    </div>
  );
}
