import { strings } from "./strings";

// The same markup is in web/index.html, so the window has content before any script runs.
export function LoadingScreen() {
  return (
    <div className="loading drag" data-screen="loading">
      <div className="loading-glow" />
      <div className="loading-symbol">
        <span className="ring" />
        <span className="ring ring-2" />
        <img src="/brand/symbol.png" alt="" width={88} height={88} />
      </div>
      <div className="wordmark">{strings.product}</div>
      <div className="tagline">{strings.tagline}</div>
      <div className="loading-text">{strings.loading}</div>
      <div className="loading-bar"><span /></div>
    </div>
  );
}
