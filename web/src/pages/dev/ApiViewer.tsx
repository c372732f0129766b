import { lazy, Suspense, useEffect, useState } from "react";
import { useZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";

// The viewer is large; it loads with this page only.
const ApiDescriptionViewer = lazy(() => import("./ApiDescriptionViewer"));

// The running program's API token and its API description document.
export function ApiViewer() {
  const server = useZelkServerConnectionContext();
  const [spec, setSpec] = useState<string | undefined>();

  useEffect(() => {
    let current = true;
    setSpec(undefined);
    server.getApiSpec().then(
      (text) => current && setSpec(text),
      // A failed request leaves the viewer without a document.
      () => current && setSpec(undefined),
    );
    return () => {
      current = false;
    };
  }, [server]);

  return (
    <div className="flex min-h-full flex-col">
      <div className="sticky top-0 z-10 flex items-center gap-2 bg-gray-dark px-6 py-3 shadow-md">
        Current token:
        <code data-testid="api-token" className="rounded bg-gray-light px-2 py-0.5 font-mono text-sm text-white">
          {server.authToken}
        </code>
      </div>
      <div className="flex-1 bg-white text-black [color-scheme:light]">
        <Suspense fallback={null}>
          <ApiDescriptionViewer spec={spec} />
        </Suspense>
      </div>
    </div>
  );
}
