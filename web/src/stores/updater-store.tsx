// New releases of the application. Until the shell can check and install
// releases, nothing is ever found: no notice, banner or badge appears.
import { createContext, useContext, type ReactNode } from "react";

export interface UpdaterState {
  availableVersion: string | null;
  installing: boolean;
  installUpdate: () => void;
}

const NONE: UpdaterState = { availableVersion: null, installing: false, installUpdate: () => {} };

const Context = createContext<UpdaterState>(NONE);

export const useUpdater = () => useContext(Context);

export function UpdaterStore({ children }: { children: ReactNode }) {
  return <Context.Provider value={NONE}>{children}</Context.Provider>;
}
