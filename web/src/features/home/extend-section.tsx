import { BlocksIcon, CalendarClockIcon } from "lucide-react";
import type { ReactNode } from "react";

import { Button } from "@/ui/button";

function ExtendCard({ icon, title, text, action }: { icon: ReactNode; title: string; text: string; action: string }) {
  return (
    <div className="flex flex-col gap-2 rounded-xl border bg-card p-4 text-card-foreground">
      <div className="flex items-center gap-2 text-sm font-medium [&_svg]:size-4 [&_svg]:text-muted-foreground">
        {icon}
        {title}
      </div>
      <p className="flex-1 text-xs text-muted-foreground">{text}</p>
      <Button variant="outline" size="sm" disabled className="self-start">
        {action}
      </Button>
    </div>
  );
}

export function ExtendSection() {
  return (
    <section aria-labelledby="extend-heading" className="flex flex-col gap-3">
      <div>
        <h2 id="extend-heading" className="text-base font-medium">
          Extend your experience
        </h2>
        <p className="text-sm text-muted-foreground">
          Find new ways to work with the app, from automating tasks to connecting your tools.
        </p>
      </div>
      <div className="grid gap-3 sm:grid-cols-2">
        <ExtendCard
          icon={<BlocksIcon />}
          title="Extend with MCP servers"
          text="Connect tools like Figma, Playwright, or Azure. MCP servers are managed per session — switch them on or off in the Config tab of a session's changes panel."
          action="Managed per session"
        />
        <ExtendCard
          icon={<CalendarClockIcon />}
          title="Run recurring automations"
          text="Schedule tasks that run in the background, like summaries, reports, or health checks."
          action="Coming soon"
        />
      </div>
    </section>
  );
}
