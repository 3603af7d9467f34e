import { useEffect, useState } from "react";
import { nativeApi } from "../../native";
import { strings } from "./strings";

type Load =
  | { state: "loading" }
  | { state: "ready"; rows: [string, string][] }
  | { state: "failed"; error: string };

function show(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function rowsOf(info: unknown): [string, string][] {
  if (typeof info !== "object" || info === null) return [["", show(info)]];
  return Object.entries(info).map(([key, value]) => [strings.labels[key] ?? key, show(value)]);
}

// The boot sequence shows the main window only once the page says it has painted; once per load.
let readySent = false;
function signalReady(): void {
  if (readySent) return;
  readySent = true;
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    nativeApi.appReady().catch(() => undefined);
  };
  requestAnimationFrame(() => requestAnimationFrame(tell));
  // A window that isn't shown yet runs no animation frames, and the boot sequence shows it only
  // once the page is ready: there is nothing to wait for, the first paint comes with the showing.
  if (document.visibilityState === "hidden") setTimeout(tell, 0);
}

export function HomePage() {
  const [load, setLoad] = useState<Load>({ state: "loading" });

  useEffect(() => {
    let live = true;
    nativeApi
      .appInfo()
      .then((info) => live && setLoad({ state: "ready", rows: rowsOf(info) }))
      .catch((error: unknown) => live && setLoad({ state: "failed", error: String(error) }));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (load.state !== "loading") signalReady();
  }, [load.state]);

  return (
    <main className="home">
      <img className="home-mark" src="/brand/mark.svg" alt="" width={56} height={56} />
      <h1>{strings.title}</h1>
      {load.state === "loading" && <p className="home-note">{strings.loading}</p>}
      {load.state === "failed" && (
        <div className="home-error" role="alert">
          <p>{strings.failed}</p>
          <p className="home-detail">{load.error}</p>
        </div>
      )}
      {load.state === "ready" && (
        <dl className="home-info">
          {load.rows.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      )}
    </main>
  );
}
