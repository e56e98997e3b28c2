import "./markdown.css";

import { memo } from "react";

import { cn } from "@/lib/cn";

import { LiveParagraph } from "./live-paragraph";
import { markdownBlocks } from "./markdown-blocks";
import { MarkdownText } from "./markdown-text";
import { isCuttableParagraph } from "./paragraph-cuts";

/**
 * Agent text as GitHub-flavoured markdown. While `streaming`, the text is
 * parsed block by block, so a piece appended to a long answer re-parses and
 * redraws only its last block, and a long paragraph only its last lines; the
 * finished text is parsed whole.
 */
export const Markdown = memo(function Markdown({
  text,
  className,
  streaming = false,
}: {
  text: string;
  className?: string;
  streaming?: boolean;
}) {
  return (
    <div data-slot="markdown" className={cn("markdown-content", className)}>
      {streaming ? (
        markdownBlocks(text).map((block, i) =>
          isCuttableParagraph(block) ? <LiveParagraph key={`p${i}`} text={block} /> : <MarkdownText key={i} text={block} />,
        )
      ) : (
        <MarkdownText text={text} />
      )}
    </div>
  );
});
