import { useEffect, useState } from "react";
import { nativeApi } from "../native";
import type { AuthState } from "../native/records";
import { isAuthState, setAuth, useApp } from "./appStore";
import { Icon } from "./icons";
import { strings } from "./strings";
import { toast } from "./toasts";

const s = strings.signIn;

const asAuth = (v: unknown): AuthState | null => (isAuthState(v) ? v : null);

function Header() {
  return (
    <header className="signin-header drag">
      <img src="/brand/symbol.png" alt="" width={24} height={24} />
      <span className="wordmark small">{strings.product}</span>
    </header>
  );
}

function Waiting({ url, startedAt }: { url: string; startedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  const copy = () =>
    navigator.clipboard.writeText(url).then(
      () => toast("success", s.copied),
      () => toast("error", s.copyFailed),
    );
  const cancel = () => nativeApi.authCancel().then((a) => { const st = asAuth(a); if (st) setAuth(st); }, () => undefined);
  const [a, b, c, d, e] = s.checkParts;
  return (
    <div className="card signin-card waiting">
      <div className="globe"><span className="ring" /><Icon name="globe" size={30} /></div>
      <h1>{s.waiting}</h1>
      <p className="lead">{a}<b>{b}</b>{c}<b>{d}</b>{e}</p>
      {now - startedAt >= 40_000 && <p className="hint">{s.nothingYet}</p>}
      <div className="row">
        <a className="btn" href={url} target="_blank" rel="noreferrer"><Icon name="external" size={16} /> {s.openAgain}</a>
        <button className="btn" onClick={copy}><Icon name="copy" size={16} /> {s.copyLink}</button>
        <button className="btn ghost" onClick={cancel}>{s.cancel}</button>
      </div>
    </div>
  );
}

export function SignInScreen() {
  const app = useApp();
  const [busy, setBusy] = useState(false);
  const begin = async () => {
    setBusy(true);
    try {
      const st = asAuth(await nativeApi.authBegin());
      if (st) setAuth(st);
    } catch (error) {
      toast("error", typeof error === "string" && error !== "" ? error : s.beginFailed);
    } finally {
      setBusy(false);
    }
  };
  const auth = app.auth;
  const origin = app.info?.siteOrigin.replace(/\/+$/, "") ?? "";
  return (
    <div className="signin" data-screen="sign-in">
      <Header />
      <main className="signin-body">
        {auth.status === "signing_in" ? (
          <Waiting url={auth.url} startedAt={auth.startedAt} />
        ) : (
          <>
            <div className="card signin-card">
              <img className="signin-symbol" src="/brand/symbol.png" alt="" width={64} height={64} />
              <h1>{s.welcome} <span className="wordmark inline">{strings.product}</span></h1>
              <p className="lead">{s.line} {s.invite}</p>
              {auth.status === "signed_out" && auth.error && <div className="alert" role="alert">{auth.error}</div>}
              <button className="btn primary wide" disabled={busy} onClick={begin}>
                {busy && <span className="spinner" aria-hidden="true" />} {s.button}
              </button>
              <p className="note">{s.opens}</p>
              <div className="allows">
                <div className="allows-heading">{s.allowsHeading}</div>
                <ul>{s.allows.map((x) => <li key={x}>{x}</li>)}</ul>
                <p>{s.cannot}</p>
              </div>
            </div>
            {app.info !== null && origin !== "" && (
              <p className="newhere">{s.newHere} <a href={`${origin}/login`} target="_blank" rel="noreferrer">{s.create}</a></p>
            )}
          </>
        )}
      </main>
    </div>
  );
}
