// Search over every session by name, branch and project.
import { SearchIcon } from "lucide-react";
import { useMemo, useState } from "react";

import { useLists } from "@/stores/lists-store";
import { useNavigation } from "@/stores/navigation-store";
import { EmptyState } from "@/ui/empty-state";
import { FilterInput } from "@/ui/filter-input";

import { matchCandidates, searchCandidates, searchTitle } from "./search-match";

export function SearchView() {
  const { projects, quickChats } = useLists();
  const { dispatch } = useNavigation();
  const [query, setQuery] = useState("");
  const all = useMemo(() => searchCandidates(projects, quickChats), [projects, quickChats]);
  const found = matchCandidates(all, query);

  return (
    <div className="h-full overflow-y-auto">
      <div className="mx-auto flex w-full max-w-[672px] flex-col gap-4 px-6 pt-[8vh] pb-16">
        <FilterInput
          size="lg"
          autoFocus
          type="search"
          aria-label="Search sessions and projects"
          placeholder="Search sessions and projects…"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {found.length === 0 ? (
          <EmptyState icon={<SearchIcon />}>No matching sessions.</EmptyState>
        ) : (
          <ul aria-label="Sessions" className="divided overflow-hidden rounded-xl border">
            {found.map(({ workspace, group }) => (
              <li key={workspace.id}>
                <button
                  type="button"
                  onClick={() => dispatch({ type: "openSession", workspaceId: workspace.id })}
                  className="flex w-full items-center gap-3 px-3 py-2.5 text-left text-sm outline-none hover:bg-muted/50 focus-visible:bg-muted/50 focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:ring-inset"
                >
                  <span className="min-w-0 flex-1 truncate">{searchTitle(workspace)}</span>
                  <span className="shrink-0 text-xs text-muted-foreground">{group}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
