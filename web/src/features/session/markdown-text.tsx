// One stretch of agent markdown drawn by react-markdown, with the page's own links and images
// and its stricter URL rule. The whole view (markdown.tsx) and the pieces of a streaming
// paragraph (live-paragraph.tsx) draw through it, so both read markdown alike.
import { memo, type ComponentProps, type ReactNode } from "react";
import ReactMarkdown, { type Components, type UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import type { Root } from "mdast";

import { needsGfm } from "./markdown-blocks";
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
// A piece of a paragraph draws its text without the paragraph around it.
const inlineComponents: Components = { ...components, p: ({ children }: { children?: ReactNode }) => <>{children}</> };

/**
 * `text` as GitHub-flavoured markdown. `inline`: a piece of a paragraph, drawn without the
 * paragraph element; `onTree` is handed the parse of the text as it is drawn.
 */
export const MarkdownText = memo(function MarkdownText({
  text,
  inline = false,
  onTree,
}: {
  text: string;
  inline?: boolean;
  onTree?: (tree: Root) => void;
}) {
  // The extensions double the cost of a parse, paid again for every streamed piece; text that
  // holds none of their marks parses to the same tree without them.
  const plugins = needsGfm(text) ? [remarkGfm] : [];
  // A transformer that answers something replaces the tree with it: this one answers nothing.
  return (
    <ReactMarkdown
      remarkPlugins={onTree ? [...plugins, () => (tree: Root) => void onTree(tree)] : plugins}
      components={inline ? inlineComponents : components}
      urlTransform={urlTransform}
    >
      {text}
    </ReactMarkdown>
  );
});
