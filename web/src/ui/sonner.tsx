import { CircleCheckIcon, InfoIcon, LoaderCircleIcon, OctagonXIcon, TriangleAlertIcon } from "lucide-react";
import type { CSSProperties } from "react";
import { Toaster as Sonner, type ToasterProps } from "sonner";

import { cn } from "@/lib/cn";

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
// the light one; it takes the notice's text colour instead, over Sonner's rules.
const DESCRIPTION = "text-popover-foreground!";

/** The page's one notice host. */
function Toaster({ toastOptions, style, ...props }: ToasterProps) {
  return (
    <Sonner
      theme="system"
      className="toaster group"
      icons={icons}
      style={{ ...themeColours, ...style }}
      toastOptions={{
        ...toastOptions,
        classNames: {
          ...toastOptions?.classNames,
          toast: cn("cn-toast", toastOptions?.classNames?.toast),
          description: cn(DESCRIPTION, toastOptions?.classNames?.description),
        },
      }}
      {...props}
    />
  );
}

export { Toaster };
