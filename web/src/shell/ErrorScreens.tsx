import { Component, useState, type ReactNode } from "react";
import { getApp } from "./appStore";
import { Icon } from "./icons";
import { navigate } from "./location";
import { betaAvailable, paletteEntries } from "./nav";
import { strings } from "./strings";

const e = strings.errors;

// The text a streamer copies for a report: product and version, screen, error, a few stack lines.
export function detailsText(error: unknown, path: string, version: string | null): string {
  const err = error instanceof Error ? error : new Error(String(error));
  const digest = (err as Error & { digest?: unknown }).digest;
  const stack = (err.stack ?? "").split("\n").slice(1).map((l) => l.trim()).filter(Boolean).slice(0, 8);
  return [`${strings.product} ${version ?? "?"}`, `Screen: ${path}`, `${err.name}: ${err.message}`,
    typeof digest === "string" && digest !== "" ? `Code: ${digest}` : "", ...stack].filter((l) => l !== "").join("\n");
}

function Television({ word, label, bad }: { word: string; label: string; bad: boolean }) {
  return (
    <div className={`tv ${bad ? "bad" : "brand"}`} aria-hidden="true">
      <div className="tv-antenna" />
      <div className="tv-box"><div className="tv-screen"><span>{word}</span></div></div>
      <div className="tv-label">{label}</div>
    </div>
  );
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () =>
    navigator.clipboard.writeText(text).then(() => {
      setCopied(true);
      setTimeout(() => setCopied(false), 1600);
    }, () => undefined);
  return <button className="btn ghost" onClick={copy}><Icon name="copy" size={16} /> {copied ? e.copiedDetails : e.copyDetails}</button>;
}

function ErrorView({ error, heading, text, buttons }: { error: unknown; heading: string; text: string; buttons: ReactNode }) {
  const details = detailsText(error, location.pathname, getApp().info?.version ?? null);
  return (
    <div className="error-screen" role="alert">
      <Television word="ERR" label={e.signalLost} bad />
      <h1>{heading}</h1>
      <p>{text}</p>
      <div className="row">{buttons}<CopyButton text={details} /></div>
      <details><summary>{e.whatHappened}</summary><pre>{details}</pre></details>
    </div>
  );
}

type Kind = "screen" | "window" | "app";
type BoundaryState = { error: unknown; failed: boolean };

// Catches a failing screen (or the whole page) and shows the matching error screen.
export class ErrorBoundary extends Component<{ kind: Kind; children: ReactNode }, BoundaryState> {
  state: BoundaryState = { error: null, failed: false };
  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error, failed: true };
  }
  componentDidCatch(error: unknown): void {
    console.error(error);
  }
  retry = () => this.setState({ error: null, failed: false });
  render() {
    if (!this.state.failed) return this.props.children;
    const { error } = this.state;
    const reload = () => location.reload();
    if (this.props.kind === "app")
      return <ErrorView error={error} heading={e.crashHeading} text={e.crashText} buttons={<>
        <button className="btn primary" onClick={reload}><Icon name="refresh" size={16} /> {e.reloadApp}</button>
        <button className="btn" onClick={this.retry}>{e.tryAgain}</button></>} />;
    if (this.props.kind === "window")
      return <ErrorView error={error} heading={e.windowHeading} text={e.windowText} buttons={<>
        <button className="btn primary" onClick={this.retry}><Icon name="refresh" size={16} /> {e.tryAgain}</button>
        <button className="btn" onClick={reload}>{e.reload}</button></>} />;
    return <ErrorView error={error} heading={e.screenHeading} text={e.screenText} buttons={<>
      <button className="btn primary" onClick={this.retry}><Icon name="refresh" size={16} /> {e.tryAgain}</button>
      <button className="btn" onClick={() => { this.retry(); navigate("/"); }}><Icon name="home" size={16} /> {e.goHome}</button></>} />;
  }
}

// In the frame its links move in place; on the static "404" page they load the page.
export function ScreenNotFound({ path, inFrame = true }: { path: string; inFrame?: boolean }) {
  const beta = betaAvailable(getApp().info);
  const go = (href: string) => (ev: React.MouseEvent) => {
    if (!inFrame) return;
    ev.preventDefault();
    navigate(href);
  };
  return (
    <div className="error-screen" data-screen="not-found">
      <Television word="404" label={e.noSignal} bad={false} />
      <h1>{e.notFoundHeading}</h1>
      <p>
        {e.notFoundStart}
        {path !== "/" && <>{e.lookedFor}<code>{path}</code>{e.lookedForEnd}</>}
        {e.notFoundEnd}
      </p>
      <div className="row">
        <a className="btn primary" href="/" onClick={go("/")}><Icon name="home" size={16} /> {e.goHome}</a>
        <button className="btn" onClick={() => history.back()}><Icon name="back" size={16} /> {e.goBack}</button>
      </div>
      <div className="chips">
        {paletteEntries(beta).filter((x) => x.href !== "/").map((x) => (
          <a key={x.href} className="chip" href={x.href} onClick={go(x.href)}><Icon name={x.icon} size={14} /> {x.label}</a>
        ))}
      </div>
    </div>
  );
}
