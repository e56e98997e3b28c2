// Where the user is, for every screen that shows it or moves it: the sidebar
// marks the view and the open session, and any screen may open a session or a
// Settings tab. The transitions themselves live in navigation.ts.
import { createContext, useContext, useMemo, useReducer, type Dispatch, type ReactNode } from "react";

import { INITIAL_NAVIGATION, navigationReducer, type Navigation, type NavigationAction } from "./navigation";

export interface NavigationApi {
  nav: Navigation;
  dispatch: Dispatch<NavigationAction>;
}

const Context = createContext<NavigationApi>({ nav: INITIAL_NAVIGATION, dispatch: () => {} });

export const useNavigation = () => useContext(Context);

export function NavigationStore({ children }: { children: ReactNode }) {
  const [nav, dispatch] = useReducer(navigationReducer, INITIAL_NAVIGATION);
  const api = useMemo(() => ({ nav, dispatch }), [nav]);
  return <Context.Provider value={api}>{children}</Context.Provider>;
}
