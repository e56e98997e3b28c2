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

// Sonner draws its notices from these variables; pointing them at the theme keeps notices in its colours.
const themeColours = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
  "--border-radius": "var(--radius)",
} as CSSProperties;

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
        classNames: { ...toastOptions?.classNames, toast: cn("cn-toast", toastOptions?.classNames?.toast) },
      }}
      {...props}
    />
  );
}

export { Toaster };
