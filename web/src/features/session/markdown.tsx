import "./markdown.css";

import { memo, type ComponentProps } from "react";
import ReactMarkdown, { type Components, type UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";

import { cn } from "@/lib/cn";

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
const remarkPlugins = [remarkGfm];

/** Agent text as GitHub-flavoured markdown. */
export const Markdown = memo(function Markdown({ text, className }: { text: string; className?: string }) {
  return (
    <div data-slot="markdown" className={cn("markdown-content", className)}>
      <ReactMarkdown remarkPlugins={remarkPlugins} components={components} urlTransform={urlTransform}>
        {text}
      </ReactMarkdown>
    </div>
  );
});
