// The Publish dialog (developer mode): the plugin's package and its listing, what goes up, and
// publishing to or taking it off the maker's marketplace. Service failures show in the dialog.
import { useEffect, useState } from "react";
import { nativeApi } from "../../native";
import { compareVersions, isOfficial, market, readListing, type Listing } from "../../plugins/market";
import type { PluginInfo } from "../../plugins/store";
import { serviceClient, ServiceError } from "../../native/service";
import { showToast } from "../../shell/toasts";
import { PermissionChips } from "./MarketplaceTab";
import { strings } from "./strings";
import { useEscape } from "./useEscape";

const s = strings.publish;
type Pack = { files: { path: string; content: string }[]; skipped: string[] };
export type Mine = { items: Listing[]; staff: boolean };

export function readMine(v: unknown): Mine {
  const r = v as { items?: unknown; staff?: unknown } | null;
  const items = Array.isArray(r?.items) ? r.items.map(readListing).filter((l): l is Listing => l !== null) : [];
  return { items, staff: r?.staff === true };
}

// Who may publish a plugin: one of one's own, one the AI wrote, one of one's listings, or, for
// staff, an official one.
export function publishable(p: PluginInfo, mine: Mine | null): boolean {
  const src = p.source;
  if (src === null) return true;
  if (src.listingId.startsWith("ai-") && !src.verified) return true;
  if (mine?.items.some((l) => l.id === src.listingId)) return true;
  return mine?.staff === true && src.verified;
}

export const sizeText = (bytes: number): string => (bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`);
const bytesOf = (text: string) => new TextEncoder().encode(text).length;

export function publishError(e: unknown): string {
  if (e instanceof ServiceError) {
    if (e.code === "version_exists") return e.message + s.raiseVersion;
    if (e.code === "slug_taken") return e.message + s.changeId;
    return e.message || s.failed;
  }
  return typeof e === "string" && e !== "" ? e : s.failed;
}

export function PublishDialog({ plugin, mine, close }: { plugin: PluginInfo; mine: Mine | null; close: () => void }) {
  const [pack, setPack] = useState<Pack | null>(null);
  const [listed, setListed] = useState<Listing | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [changelog, setChangelog] = useState("");
  const [asHalvetrix, setAsHalvetrix] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [confirmOff, setConfirmOff] = useState(false);
  useEscape(close);
  useEffect(() => {
    let live = true;
    const client = serviceClient();
    const listing = (async (): Promise<Listing | null> => {
      const m = readMine(await client.get("/api/v1/plugins/mine").catch(() => null));
      const own = m.items.find((l) => l.slug === plugin.id) ?? null;
      if (own !== null || !m.staff) return own;
      const one = readListing(await client.get(`/api/v1/plugins/${encodeURIComponent(plugin.id)}`).catch(() => null));
      return one !== null && isOfficial(one) ? one : null;
    })();
    Promise.all([nativeApi.pluginPackage(plugin.id), listing]).then(([p, l]) => {
      if (!live) return;
      const r = p as Pack | null;
      setPack({ files: Array.isArray(r?.files) ? r.files : [], skipped: Array.isArray(r?.skipped) ? r.skipped : [] });
      setListed(l);
      if (l !== null && isOfficial(l)) setAsHalvetrix(true);
    }, () => live && setLoadFailed(true));
    return () => void (live = false);
  }, [plugin.id]);

  const official = listed !== null && isOfficial(listed);
  const notAbove = listed !== null && compareVersions(plugin.version, listed.version) <= 0;
  const publish = async () => {
    if (pack === null) return;
    setWorking(true);
    setError(null);
    try {
      const log = changelog.trim();
      const answer = await serviceClient().request("POST", "/api/v1/plugins", { files: pack.files, asHalvetrix, ...(log === "" ? {} : { changelog: log }) });
      const item = readListing((answer as { item?: unknown } | null)?.item);
      market().forget();
      showToast({ kind: "success", text: s.published(item?.name ?? plugin.name, item?.version ?? plugin.version), source: item !== null && isOfficial(item) ? s.asOfficial : undefined });
      close();
    } catch (e) {
      setError(publishError(e));
      setWorking(false);
    }
  };
  const takeOff = async () => {
    if (listed === null) return;
    setWorking(true);
    try {
      await serviceClient().request("DELETE", `/api/v1/plugins/${encodeURIComponent(listed.slug)}`);
      market().forget();
      showToast({ kind: "success", text: s.off(listed.name), source: s.keepIt });
      close();
    } catch (e) {
      setError(publishError(e));
      setWorking(false);
    }
  };
  const total = pack?.files.reduce((n, f) => n + bytesOf(f.content), 0) ?? 0;
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog publish" role="dialog" aria-modal="true" aria-labelledby="publish-title">
        <h2 id="publish-title">{s.title(plugin.name, plugin.version)}</h2>
        {loadFailed ? <p className="field-error" role="alert">{s.readFailed}</p> : pack === null ? <p className="muted">{s.loading}</p> : (
          <>
            {listed !== null && <p>{s.listedNow(listed.version, plugin.version)}</p>}
            {listed !== null && notAbove && <p className="warn-text" role="alert">{s.raiseFirst(listed.version)}</p>}
            <p className="publish-files-head">{`${pack.files.length}${pack.files.length === 1 ? " file" : " files"} · ${sizeText(total)}`}</p>
            <ul className="publish-files">{pack.files.map((f) => <li key={f.path}><code>{f.path}</code> <span className="muted">{sizeText(bytesOf(f.content))}</span></li>)}</ul>
            {pack.skipped.length > 0 && <p className="muted">{s.leftOut}{pack.skipped.join(", ")}</p>}
            <h3>{s.asksFor}</h3>
            <PermissionChips ids={plugin.permissions.map((p) => p.id)} />
            <label className="field"><span>{s.whatsNew}</span>
              <textarea rows={3} maxLength={2000} placeholder={s.whatsNewPlaceholder} value={changelog} onChange={(e) => setChangelog(e.target.value)} /></label>
            {mine?.staff ? (
              <label className="tick publish-official">
                <input type="checkbox" role="switch" checked={asHalvetrix} disabled={official} onChange={(e) => setAsHalvetrix(e.target.checked)} /> {s.asHalvetrix}
                <span className="muted"> {official ? s.officialFixed : s.officialHint}</span>
              </label>
            ) : <p className="muted">{s.community}</p>}
            {error !== null && <p className="field-error" role="alert">{error}</p>}
          </>
        )}
        <div className="dialog-buttons">
          {listed !== null && (confirmOff
            ? <button className="btn danger primary" disabled={working} onClick={() => void takeOff()}>{s.yesTakeOff(listed.version)}</button>
            : <button className="btn" disabled={working} onClick={() => setConfirmOff(true)}>{s.takeOff}</button>)}
          <button className="btn" onClick={close}>{strings.dialog.cancel}</button>
          <button className="btn primary" disabled={pack === null || notAbove || working} onClick={() => void publish()}>{s.publish}</button>
        </div>
      </div>
    </div>
  );
}
