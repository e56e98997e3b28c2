// The types of offline_agent.mjs, for the TypeScript harnesses that import it.
export function opencodeConfig(modelPort: string, extra?: Record<string, unknown>): Record<string, unknown>;
export const OFFLINE_ENV: Readonly<Record<string, string>>;
export const LOGIN_SHELL: string;
export function inheritedEnv(): Record<string, string>;
