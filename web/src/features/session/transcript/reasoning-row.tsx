import { Loader2Icon, SparklesIcon } from "lucide-react";
import { memo } from "react";

import type { ReasoningBlock } from "@/core/chat-types";

import { Markdown } from "../markdown";
import { firstLine } from "../transcript-logic";
import { StepRow } from "./step-row";

export const ReasoningRow = memo(function ReasoningRow({
  block,
  thinking,
  openKey,
}: {
  block: ReasoningBlock;
  /** The last work block of a live turn. */
  thinking: boolean;
  openKey: string;
}) {
  return (
    <StepRow
      openKey={openKey}
      icon={thinking ? <Loader2Icon className="animate-spin" /> : <SparklesIcon />}
      verb={thinking ? "Thinking" : "Thought"}
      object={firstLine(block.text)}
      details={() => <Markdown text={block.text} className="text-xs text-muted-foreground" />}
    />
  );
});
