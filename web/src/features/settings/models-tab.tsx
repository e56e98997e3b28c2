import { BoxesIcon, ChevronDownIcon, ChevronRightIcon } from "lucide-react";
import { Select as SelectPrimitive } from "radix-ui";
import { useEffect, useId, useMemo, useState } from "react";

import { CoreApi } from "@/core/api";
import { groupModels, modelDisplayName } from "@/lib/model-groups";
import { notifyFailure } from "@/lib/notify";
import type { ModelChoice } from "@/lib/prefs";
import { usePrefs } from "@/stores/prefs-store";
import { Button } from "@/ui/button";
import { EmptyState } from "@/ui/empty-state";
import { FilterInput } from "@/ui/filter-input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/ui/select";
import { Switch } from "@/ui/switch";

import { applyBulk, bulkActionFor, enabledCount, normalizeQuery, shownModels, withModelEnabled } from "./model-list";
import { Section } from "./rows";

export function ModelsTab() {
  const { prefs } = usePrefs();
  if (prefs.modelCatalog.length === 0) {
    return (
      <EmptyState icon={<BoxesIcon aria-hidden />} className="rounded-lg border border-dashed">
        Open a workspace once to load the available models.
      </EmptyState>
    );
  }
  return (
    <div className="flex flex-col gap-6">
      <DefaultModel catalog={prefs.modelCatalog} />
      <AvailableModels catalog={prefs.modelCatalog} disabled={prefs.disabledModels} />
    </div>
  );
}

// Radix keeps the empty value for "nothing chosen"; the automatic choice needs a value of its own.
const AUTOMATIC = "__automatic__";

function DefaultModel({ catalog }: { catalog: readonly ModelChoice[] }) {
  const id = useId();
  // undefined until the core has answered.
  const [current, setCurrent] = useState<string | undefined>(undefined);
  const groups = useMemo(() => groupModels(catalog), [catalog]);

  useEffect(() => {
    let live = true;
    CoreApi.getDefaultModel().then(
      (model) => live && setCurrent(typeof model === "string" ? model : ""),
      () => live && setCurrent(""),
    );
    return () => {
      live = false;
    };
  }, []);

  async function pick(value: string) {
    const model = value === AUTOMATIC ? "" : value;
    const before = current;
    setCurrent(model);
    try {
      await CoreApi.setDefaultModel(model);
    } catch (error) {
      // The file was left as it was; the list must not claim otherwise.
      setCurrent(before);
      notifyFailure("Could not set the default model", error);
    }
  }

  // A default set elsewhere may name a model the catalog has not seen: it is still what is in force.
  const unlisted = current && !catalog.some((m) => m.value === current) ? current : null;
  return (
    <Section
      title="Default model"
      description="Applied to every new workspace session. Individual workspaces can still switch models."
    >
      <Select
        value={current === undefined ? "" : current || AUTOMATIC}
        disabled={current === undefined}
        onValueChange={(value) => void pick(value)}
      >
        <SelectTrigger id={id} aria-label="Default model" className="w-full max-w-sm">
          <SelectValue placeholder="Loading…" />
        </SelectTrigger>
        <SelectContent position="popper" className="max-h-80">
          <SelectItem value={AUTOMATIC}>Automatic (opencode default)</SelectItem>
          {unlisted && <SelectItem value={unlisted}>{unlisted}</SelectItem>}
          {groups.map(({ group, items }) => (
            <SelectPrimitive.Group key={group}>
              <SelectPrimitive.Label className="px-1.5 pt-2 pb-1 text-xs font-medium text-muted-foreground">
                {group}
              </SelectPrimitive.Label>
              {items.map((m) => (
                <SelectItem key={m.value} value={m.value}>
                  {modelDisplayName(m)}
                </SelectItem>
              ))}
            </SelectPrimitive.Group>
          ))}
        </SelectContent>
      </Select>
    </Section>
  );
}

function AvailableModels({ catalog, disabled }: { catalog: readonly ModelChoice[]; disabled: readonly string[] }) {
  const { setPref } = usePrefs();
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const query = normalizeQuery(search);
  const shown = useMemo(() => shownModels(catalog, query), [catalog, query]);
  const groups = useMemo(() => groupModels(shown), [shown]);
  const off = useMemo(() => new Set(disabled), [disabled]);
  const action = bulkActionFor(shown, disabled);

  function toggleGroup(group: string) {
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(group)) next.add(group);
      return next;
    });
  }

  return (
    <section aria-labelledby="available-models" className="flex flex-col gap-3">
      <div className="flex flex-col gap-1">
        <h3 id="available-models" className="text-sm font-medium">
          Available models
        </h3>
        <p className="text-xs text-muted-foreground">Choose which models appear in the composer's model picker.</p>
      </div>
      <div className="flex items-center gap-2">
        <FilterInput
          className="flex-1"
          type="search"
          aria-label="Search models"
          placeholder="Search models"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <span className="shrink-0 text-xs text-muted-foreground tabular-nums">
          {enabledCount(shown, disabled)}/{shown.length}
        </span>
        <Button
          variant="outline"
          size="sm"
          disabled={shown.length === 0}
          onClick={() => setPref("disabledModels", applyBulk(disabled, shown, action))}
        >
          {action === "disable" ? "Disable all" : "Enable all"}
        </Button>
      </div>
      <div className="rounded-lg border">
        {groups.length === 0 ? (
          <EmptyState dense>No models found.</EmptyState>
        ) : (
          groups.map(({ group, items }) => {
            const open = query !== "" || expanded.has(group);
            const listId = `models-${group}`;
            return (
              <div key={group} role="group" aria-label={group} className="border-b last:border-b-0">
                <button
                  type="button"
                  aria-expanded={open}
                  aria-controls={open ? listId : undefined}
                  onClick={() => toggleGroup(group)}
                  className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm outline-none hover:bg-muted/50 focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:ring-inset"
                >
                  {open ? (
                    <ChevronDownIcon aria-hidden className="size-4 text-muted-foreground" />
                  ) : (
                    <ChevronRightIcon aria-hidden className="size-4 text-muted-foreground" />
                  )}
                  <span className="min-w-0 flex-1 truncate font-medium">{group}</span>
                  <span className="shrink-0 text-xs text-muted-foreground tabular-nums">
                    {enabledCount(items, disabled)} of {items.length} enabled
                  </span>
                </button>
                {open && (
                  <ul id={listId} className="pb-1">
                    {items.map((m) => (
                      <ModelRow
                        key={m.value}
                        model={m}
                        enabled={!off.has(m.value)}
                        onChange={(on) => setPref("disabledModels", withModelEnabled(disabled, m.value, on))}
                      />
                    ))}
                  </ul>
                )}
              </div>
            );
          })
        )}
      </div>
    </section>
  );
}

function ModelRow({ model, enabled, onChange }: { model: ModelChoice; enabled: boolean; onChange: (on: boolean) => void }) {
  const id = useId();
  const name = modelDisplayName(model);
  return (
    <li className="flex items-center justify-between gap-4 py-1.5 pr-3 pl-9">
      <label htmlFor={id} className="min-w-0 truncate text-sm" title={model.value}>
        {name}
      </label>
      <Switch id={id} checked={enabled} onCheckedChange={onChange} />
    </li>
  );
}
