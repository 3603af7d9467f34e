// The OBS card of the Connections page: the connection's status and figures, the form that
// connects (checked before anything is sent), disconnecting and forgetting, and how to get OBS ready.
import { useEffect, useState, type FormEvent } from "react";
import { Figure } from "../../obs/Figure";
import { obsActions, useObs } from "../../obs/store";
import { strings as obsStrings } from "../../obs/strings";
import { droppedPercent, fixed1, recordText, streamText } from "../../obs/view";
import { navigate } from "../../shell/location";
import { usePreview } from "../../shell/preview";
import { strings } from "./strings";

const s = strings.obs;

export function ObsCard() {
  const obs = useObs();
  const preview = usePreview();
  const state = obs.state;
  const connected = state.status === "connected";
  const connecting = obs.connecting || state.status === "connecting";
  const [host, setHost] = useState(state.host);
  const [port, setPort] = useState(String(state.port));
  const [password, setPassword] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => {
    setHost(state.host);
    setPort(String(state.port));
  }, [state.host, state.port]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setMessage(null);
    const after = await obsActions.connectForm({ host, port, password });
    if ("message" in after) setMessage(after.message);
    else if (after.state.status === "connected") setPassword("");
  };

  const status = connected ? s.connected(state.obsVersion) : connecting ? s.looking : preview.enabled ? s.previewNote : s.notConnected;
  const shown = message ?? (state.status === "error" || state.status === "connecting" ? state.error : null);
  return (
    <section className="card obs-connection" data-card="obs">
      <header>
        <h2>{s.title}</h2>
        <span className={`tone ${connected ? "live" : connecting ? "connecting" : "idle"}`} />
        <span className="obs-status" data-obs-status={state.status}>{status}</span>
      </header>
      {connected && (
        <p className="obs-address">
          {state.host}:{state.port}
          {state.websocketVersion && <> · {s.websocket(state.websocketVersion)}</>}
        </p>
      )}
      {connected && (
        <>
          <div className="obs-buttons">
            <button className="btn primary" onClick={() => navigate("/scenes/")}>{s.openScenes}</button>
            <button className="btn" onClick={() => void obsActions.disconnect()}>{s.disconnect}</button>
          </div>
          <dl className="obs-figures">
            <Figure label={s.onAir} value={state.currentScene ?? obsStrings.none} />
            <Figure label={s.stream} value={streamText(state)} />
            <Figure label={s.recording} value={recordText(state)} />
            <Figure label={s.dropped} value={state.stats ? s.percent(fixed1(droppedPercent(state.stats))) : obsStrings.none} />
          </dl>
          <div className="obs-buttons">
            <button className="btn small ghost" onClick={() => void obsActions.forget()}>{s.forget}</button>
          </div>
        </>
      )}
      {!connected && connecting && (
        <div className="obs-buttons">
          <button className="btn" onClick={() => void obsActions.disconnect()}>{s.stopTrying}</button>
        </div>
      )}
      {!connected && obs.loaded && (
        <form className="obs-form" onSubmit={submit} noValidate>
          <label>
            <span>{s.where}</span>
            <input id="obs-host" value={host} placeholder="127.0.0.1" autoComplete="off" spellCheck={false} onChange={(e) => setHost(e.target.value)} />
          </label>
          <label className="obs-port">
            <span>{s.port}</span>
            <input id="obs-port" value={port} placeholder="4455" inputMode="numeric" maxLength={5} autoComplete="off"
              onChange={(e) => setPort(e.target.value.replace(/[^0-9]/g, "").slice(0, 5))} />
          </label>
          <label className="obs-password">
            <span>{s.password} <small>{s.passwordHint}</small></span>
            <input id="obs-password" type="password" value={password} autoComplete="off"
              placeholder={state.hasPassword ? s.savedPassword : s.passwordPlaceholder} onChange={(e) => setPassword(e.target.value)} />
          </label>
          <div className="obs-buttons">
            <button className="btn primary" type="submit" disabled={obs.connecting}>{s.connect}</button>
            {state.hasPassword && <button className="btn ghost" type="button" onClick={() => void obsActions.forget()}>{s.forgetPassword}</button>}
          </div>
          {shown && <p className="obs-problem" role="alert">{shown}</p>}
          <p className="obs-kept">{s.keptNote}</p>
        </form>
      )}
      <details className="obs-ready">
        <summary>{s.ready}</summary>
        <ol>{s.steps.map((step) => <li key={step}>{step}</li>)}</ol>
      </details>
      <p className="obs-uses">{s.uses}{preview.enabled && !connected ? s.previewUses : ""}</p>
    </section>
  );
}
