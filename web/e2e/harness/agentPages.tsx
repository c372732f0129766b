// The Manager and Agent View with the real API client, for the browser tests.
// A stand-in for the connect dialog connects to ?bus=<address> whenever a page
// asks for a connection; buttons switch between the pages (?start=<page> picks
// the first).
import { useEffect, useState } from "react";
import { I18nextProvider } from "react-i18next";
import type { i18n } from "i18next";
import { ApiServerConnection } from "../../src/api";
import { ZelkConnectionProvider, useZelkConnectionContext } from "../../src/connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../../src/connection/ZelkServerConnectionContext";
import { createI18n } from "../../src/i18n/i18n";
import { Button } from "../../src/kit";
import { AgentView } from "../../src/pages/dev/AgentView";
import { Manager } from "../../src/pages/dev/Manager";

const query = new URLSearchParams(window.location.search);
const server = new ApiServerConnection(query.get("server") ?? "127.0.0.1:1", query.get("token") ?? "");
const noWillClose = () => () => {};

function ConnectWhenAsked() {
  const { connectionRequested, setConnection } = useZelkConnectionContext();
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (!connectionRequested) return;
    setAsked((n) => n + 1);
    setConnection({ type: "net", socketAddr: query.get("bus") ?? "127.0.0.1" });
  }, [connectionRequested, setConnection]);
  return <p data-testid="connection-requests">{asked}</p>;
}

const pages = { Manager, "Agent View": AgentView, Elsewhere: () => <p>Elsewhere</p> };

export function AgentPages() {
  const [texts, setTexts] = useState<i18n>();
  const [page, setPage] = useState(() => {
    const start = query.get("start");
    return start !== null && start in pages ? (start as keyof typeof pages) : "Manager";
  });
  useEffect(() => {
    void createI18n().then(async (instance) => {
      await instance.changeLanguage("en");
      setTexts(instance);
    });
  }, []);
  if (!texts) return null;
  const Page = pages[page];
  return (
    <I18nextProvider i18n={texts}>
      <ZelkServerConnectionContext.Provider value={server}>
        <ZelkConnectionProvider onWillClose={noWillClose}>
          <ConnectWhenAsked />
          <nav className="flex gap-2 p-2">
            {Object.keys(pages).map((name) => (
              <Button key={name} variant="secondary" onClick={() => setPage(name as keyof typeof pages)}>
                {name}
              </Button>
            ))}
          </nav>
          <Page />
        </ZelkConnectionProvider>
      </ZelkServerConnectionContext.Provider>
    </I18nextProvider>
  );
}
