// The Scenes page ("OBS"): the scenes of the connected OBS with a live picture of the one on air,
// OBS's health and outputs, and its audio inputs; Preview mode's sample while nothing is connected.
import { useState } from "react";
import type { ObsState } from "../../native/records";
import { useObsPicture } from "../../obs/picture";
import { Figure } from "../../obs/Figure";
import { obsActions, useObs } from "../../obs/store";
import { strings as obsStrings } from "../../obs/strings";
import { connectionView, droppedPercent, fixed1, health, recordText, sameScene, streamText, type ConnectionView } from "../../obs/view";
import { navigate } from "../../shell/location";
import { previewActions, SAMPLE_SCENES, usePreview } from "../../shell/preview";
import { strings } from "./strings";
import "../../obs/obs.css";
import "./scenes.css";

const s = strings;
const failure = (error: unknown) => (typeof error === "string" && error.trim() !== "" ? error : obsStrings.didntDoThat);

function Tabs() {
  return (
    <nav className="obs-tabs" aria-label={s.title}>
      <a className="current" href="/scenes/" aria-current="page" onClick={(e) => { e.preventDefault(); navigate("/scenes/"); }}>{s.tabs.scenes}</a>
      <a href="/obs/" onClick={(e) => { e.preventDefault(); navigate("/obs/"); }}>{s.tabs.tools}</a>
    </nav>
  );
}

function NotConnected({ view, connecting }: { view: ConnectionView; connecting: boolean }) {
  return (
    <section className="obs-empty card" data-obs-empty={connecting ? "connecting" : "disconnected"}>
      <h2>{connecting ? s.empty.connecting : s.empty.disconnected}</h2>
      <p>{connecting ? view.error ?? s.empty.waiting : s.empty.explain}</p>
      <div className="obs-empty-buttons">
        <button className="btn primary" onClick={() => navigate("/integrations/")}>{connecting ? s.empty.settings : s.empty.connect}</button>
        <button className="btn" onClick={() => previewActions.setEnabled(true)}>{s.empty.sample}</button>
      </div>
    </section>
  );
}

type Tile = { name: string; onAir: boolean; picture?: string | null };

function SceneTiles({ tiles, pick }: { tiles: Tile[]; pick: (name: string) => void }) {
  return (
    <ul className="scene-tiles">
      {tiles.map((t) => (
        <li key={t.name}>
          <button className={`scene-tile${t.onAir ? " on-air" : ""}`} data-scene={t.name} aria-pressed={t.onAir}
            onClick={() => { if (!t.onAir) pick(t.name); }}>
            <span className="scene-picture">
              {t.onAir && t.picture ? <img src={t.picture} alt={s.pictureAlt(t.name)} /> : null}
            </span>
            <span className="scene-name">{t.name}</span>
            <span className={t.onAir ? "scene-mark" : "scene-action"}>{t.onAir ? s.onAir : s.switchTo}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function AudioRow({ label, muted, toggle }: { label: string; muted: boolean; toggle: () => void }) {
  return (
    <li className={`audio-row${muted ? " muted" : ""}`}>
      <span className="audio-label">{label}</span>
      <span className="audio-state">{muted ? s.muted : s.live}</span>
      <button className="btn small" onClick={toggle}>{muted ? s.unmute : s.mute}</button>
    </li>
  );
}

function Sample() {
  const preview = usePreview();
  return (
    <>
      <p className="obs-note" role="note"><strong>{s.sampleNote}</strong>{s.sampleMore}</p>
      <section className="card obs-card">
        <header><h2>{s.scenes}</h2><span className="hint">{s.scenesHint}</span></header>
        <SceneTiles tiles={SAMPLE_SCENES.map((name) => ({ name, onAir: sameScene(name, preview.scene) }))} pick={previewActions.setScene} />
      </section>
      <section className="card obs-card">
        <header><h2>{s.audio}</h2><span className="hint">{s.audioHint}</span></header>
        <ul className="audio-rows">
          <AudioRow label={s.microphone} muted={preview.micMuted} toggle={() => previewActions.setMicMuted(!preview.micMuted)} />
          <AudioRow label={s.desktop} muted={preview.desktopMuted} toggle={() => previewActions.setDesktopMuted(!preview.desktopMuted)} />
        </ul>
      </section>
    </>
  );
}

function ObsSummary({ state }: { state: ObsState }) {
  const stats = state.stats;
  const badge = stats ? health(stats) : null;
  return (
    <section className="card obs-card" data-obs-summary>
      <header>
        <h2>{s.obs}</h2>
        <span className="hint">{s.version(state.obsVersion)} · {state.host}:{state.port}</span>
        {badge && <span className={`health ${badge}`}>{s.health[badge]}</span>}
      </header>
      <dl className="obs-figures">
        <Figure label={s.streaming} value={streamText(state)} />
        <Figure label={s.recording} value={recordText(state)} />
        {stats && (
          <>
            <Figure label={s.frameRate} value={s.fps(fixed1(stats.fps))} />
            <Figure label={s.dropped} value={s.droppedValue(stats.outputSkipped, fixed1(droppedPercent(stats)))} />
            <Figure label={s.cpu} value={s.percent(fixed1(stats.cpuPercent))} />
            <Figure label={s.frameTime} value={s.ms(fixed1(stats.renderMs))} />
          </>
        )}
      </dl>
    </section>
  );
}

// Its live picture starts again with each scene on air, so a new scene never shows the last one's.
function ScenesCard({ state }: { state: ObsState }) {
  const picture = useObsPicture(state.currentScene !== null, 640);
  const [problem, setProblem] = useState<string | null>(null);
  const pick = (name: string) => {
    setProblem(null);
    obsActions.setScene(name).catch((error: unknown) => setProblem(failure(error)));
  };
  return (
    <section className="card obs-card">
      <header><h2>{s.scenes}</h2><span className="hint">{s.scenesHint}</span></header>
      {state.scenes.length === 0 ? (
        <p className="obs-none">{s.noScenes}</p>
      ) : (
        <SceneTiles tiles={state.scenes.map((name) => ({ name, onAir: sameScene(name, state.currentScene), picture }))} pick={pick} />
      )}
      {problem && <p className="obs-problem" role="alert">{problem}</p>}
    </section>
  );
}

function RealObs({ state }: { state: ObsState }) {
  const [problem, setProblem] = useState<string | null>(null);
  const act = (work: Promise<void>) => {
    setProblem(null);
    work.catch((error: unknown) => setProblem(failure(error)));
  };
  return (
    <>
      <ScenesCard key={state.currentScene ?? ""} state={state} />
      <ObsSummary state={state} />
      <section className="card obs-card">
        <header><h2>{s.audio}</h2><span className="hint">{s.audioHint}</span></header>
        {state.audio.length === 0 ? (
          <p className="obs-none">{s.noAudio}</p>
        ) : (
          <ul className="audio-rows">
            {state.audio.map((a) => (
              <AudioRow key={a.name} label={a.label} muted={a.muted} toggle={() => act(obsActions.setMuted(a.name, !a.muted))} />
            ))}
          </ul>
        )}
        {problem && <p className="obs-problem" role="alert">{problem}</p>}
      </section>
    </>
  );
}

export function ScenesScreen() {
  const obs = useObs();
  const preview = usePreview();
  const view = connectionView(obs.state, preview);
  const connecting = !obs.loaded || obs.connecting || view.state === "connecting";
  return (
    <div className="scenes-screen" data-screen="scenes">
      <h1>{s.title}</h1>
      <p className="lead">{s.lead}</p>
      <Tabs />
      {view.state !== "connected" ? <NotConnected view={view} connecting={connecting} /> : view.source === "sample" ? <Sample /> : <RealObs state={obs.state} />}
    </div>
  );
}
