import "./markdown.css";

import { memo, type ComponentProps } from "react";
import ReactMarkdown, { type Components, type UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";

import { cn } from "@/lib/cn";

import { markdownBlocks, needsGfm } from "./markdown-blocks";
import { isImageDataUrl, isLinkUrl } from "./safe-urls";

// Stricter than react-markdown's own sanitising, which also lets relative URLs
// through; raw HTML stays escaped because no raw-HTML plugin is loaded.
const urlTransform: UrlTransform = (url, key, node) =>
  isLinkUrl(url) || (key === "src" && node.tagName === "img" && isImageDataUrl(url)) ? url : "";

function Link({ href, children }: ComponentProps<"a">) {
  if (!href) return <span>{children}</span>;
  return (
    <a href={href} target="_blank" rel="noreferrer">
      {children}
    </a>
  );
}

function Image({ src, alt }: ComponentProps<"img">) {
  const url = typeof src === "string" ? src : "";
  if (isImageDataUrl(url)) return <img src={url} alt={alt ?? ""} />;
  if (url)
    return (
      <a href={url} target="_blank" rel="noreferrer">
        {alt || url}
      </a>
    );
  return <span>{alt}</span>;
}

const components: Components = {
  a: ({ node: _node, ...props }) => <Link {...props} />,
  img: ({ node: _node, ...props }) => <Image {...props} />,
};
const gfm = [remarkGfm];
const commonMark: typeof gfm = [];

// The extensions double the cost of a parse, paid again for every streamed piece; text that
// holds none of their marks parses to the same tree without them.
const Blocks = memo(function Blocks({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={needsGfm(text) ? gfm : commonMark} components={components} urlTransform={urlTransform}>
      {text}
    </ReactMarkdown>
  );
});

/**
 * Agent text as GitHub-flavoured markdown. While `streaming`, the text is
 * parsed block by block, so a piece appended to a long answer re-parses and
 * redraws only its last block; the finished text is parsed whole.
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
      {streaming ? markdownBlocks(text).map((block, i) => <Blocks key={i} text={block} />) : <Blocks text={text} />}
    </div>
  );
});
