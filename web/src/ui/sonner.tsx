import { CircleCheckIcon, InfoIcon, LoaderCircleIcon, OctagonXIcon, TriangleAlertIcon } from "lucide-react";
import { useRef, type CSSProperties } from "react";
import { Toaster as Sonner, type ToasterProps } from "sonner";

import { cn } from "@/lib/cn";

import { useNoticeBottom } from "./notice-room";

const icons: ToasterProps["icons"] = {
  success: <CircleCheckIcon className="size-4" />,
  info: <InfoIcon className="size-4" />,
  warning: <TriangleAlertIcon className="size-4" />,
  error: <OctagonXIcon className="size-4" />,
  loading: <LoaderCircleIcon className="size-4 animate-spin" />,
};

// Sonner draws its notices from these variables; pointing them at the theme keeps notices in its
// colours. It picks its own light or dark set by the system's colour scheme, which need not be the
// theme's: each variable a part of a notice is drawn from is set here, the close button's hover
// colours among them (greys of the light set, a hover shade of the dark one).
const themeColours = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
  "--border-radius": "var(--radius)",
  "--normal-bg-hover": "var(--accent)",
  "--normal-border-hover": "var(--border)",
  "--gray2": "var(--accent)",
  "--gray5": "var(--border)",
} as CSSProperties;

// The description's colour is no variable of Sonner's but a fixed grey of each set, dark grey in
// the light one; it takes the notice's text colour instead, over Sonner's rules. The title is set
// apart by its weight and the room under it; a long path in the text breaks at its separators
// (lib/notice-text), and only a part longer than a line breaks inside a word.
const TITLE = "font-semibold! leading-snug!";
const DESCRIPTION = "text-popover-foreground! mt-0.5 break-words";

/** The page's one notice host; its stack keeps off the composer (notice-room). */
function Toaster({ toastOptions, style, ...props }: ToasterProps) {
  const host = useRef<HTMLDivElement>(null);
  const bottom = useNoticeBottom(host);
  return (
    <div ref={host} className="contents">
      <Sonner
        theme="system"
        className="toaster group"
        icons={icons}
        offset={{ bottom }}
        style={{ ...themeColours, ...style }}
        toastOptions={{
          ...toastOptions,
          classNames: {
            ...toastOptions?.classNames,
            toast: cn("cn-toast", toastOptions?.classNames?.toast),
            title: cn(TITLE, toastOptions?.classNames?.title),
            description: cn(DESCRIPTION, toastOptions?.classNames?.description),
          },
        }}
        {...props}
      />
    </div>
  );
}

export { Toaster };
