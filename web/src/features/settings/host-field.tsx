import { useId } from "react";

import { Field } from "@/ui/field";
import { Input } from "@/ui/input";

import { PUBLIC_GITHUB_HOST } from "./login-state";

/** The host both ways of signing in use; sent as typed. */
export function HostField({ value, onChange }: { value: string; onChange: (host: string) => void }) {
  const id = useId();
  return (
    <Field label="Host" htmlFor={id}>
      <Input
        id={id}
        placeholder={PUBLIC_GITHUB_HOST}
        spellCheck={false}
        autoCapitalize="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        aria-describedby={`${id}-hint`}
      />
      <p id={`${id}-hint`} className="text-xs text-muted-foreground">
        Use a different host for GitHub Enterprise.
      </p>
    </Field>
  );
}
