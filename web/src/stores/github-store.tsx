// The signed-in GitHub accounts and the review inbox. The core refreshes the
// inbox on its own schedule and says so with events; this store only follows.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

import { CoreApi } from "@/core/api";
import { CoreConnection, CoreEvents } from "@/core/events";
import type { AccountView, ReviewInboxPayload, ReviewItem } from "@/core/types";
import { keepSubscriptions } from "@/lib/subscriptions";

export interface GithubState {
  accounts: AccountView[];
  /** False until the core has told the accounts once (by answer or event). */
  accountsKnown: boolean;
  reviewInbox: ReviewItem[];
  inboxRefreshedAt: number | null;
  inboxError: string | null;
}

const EMPTY: GithubState = { accounts: [], accountsKnown: false, reviewInbox: [], inboxRefreshedAt: null, inboxError: null };

const Context = createContext<GithubState>(EMPTY);

export const useGithub = () => useContext(Context);

export function GithubStore({ children }: { children: ReactNode }) {
  const [accounts, setAccountList] = useState<AccountView[]>([]);
  const [accountsKnown, setAccountsKnown] = useState(false);
  const setAccounts = (list: AccountView[]) => {
    setAccountList(list);
    setAccountsKnown(true);
  };
  const [inbox, setInbox] = useState<Omit<GithubState, "accounts" | "accountsKnown">>({
    reviewInbox: [],
    inboxRefreshedAt: null,
    inboxError: null,
  });

  useEffect(() => {
    let disposed = false;
    const subscriptions = [
      CoreEvents.onGithubAccounts((payload) => {
        if (Array.isArray(payload.accounts)) setAccounts(payload.accounts as unknown as AccountView[]);
      }),
      CoreEvents.onGithubReviewInbox((raw) => {
        const payload = raw as unknown as ReviewInboxPayload;
        setInbox({
          reviewInbox: Array.isArray(payload.items) ? payload.items : [],
          inboxRefreshedAt: typeof payload.refreshedAt === "number" ? payload.refreshedAt : null,
          inboxError: typeof payload.error === "string" ? payload.error : null,
        });
      }),
    ];
    const unsubscribe = keepSubscriptions(subscriptions);

    const fetchAll = () => {
      if (disposed) return;
      void CoreApi.githubListAccounts().then((list) => {
        if (!disposed && Array.isArray(list)) setAccounts(list);
      }, () => {});
      void CoreApi.githubReviewInbox().then((items) => {
        if (!disposed && Array.isArray(items)) setInbox((s) => ({ ...s, reviewInbox: items }));
      }, () => {});
      // The events the core sends again carry the inbox's refresh time and error.
      void CoreApi.resyncGithub().catch(() => {});
    };
    void Promise.allSettled(subscriptions).then(fetchAll);
    const offReconnect = CoreConnection.onReconnected(fetchAll);

    return () => {
      disposed = true;
      offReconnect();
      unsubscribe();
    };
  }, []);

  const value = useMemo<GithubState>(
    () => ({ accounts, accountsKnown, ...inbox }),
    [accounts, accountsKnown, inbox],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}
