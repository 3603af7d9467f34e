// The Marketplace tab: the maker's plugin listings for a search, kept 60 s per search, filtered
// into official and community ones, each with its state against the installed plugins, and the
// install of one (the community dialog first for a community listing). Listing texts are text.
import { useEffect, useRef, useState } from "react";
import { nativeApi } from "../../native";
import { isOfficial, listingState, market, type Listing } from "../../plugins/market";
import { permissionInfo } from "../../plugins/permissions";
import { isPluginInfo, pluginStore, usePluginStore } from "../../plugins/store";
import { tileIndex, tileLetter } from "../../plugins/view";
import { showToast } from "../../shell/toasts";
import { strings } from "./strings";
import { useEscape } from "./useEscape";

const s = strings.market;
type Filter = "all" | "official" | "community";

const errorText = (e: unknown, fallback: string) => {
  const m = (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m.trim() !== "" ? m : typeof e === "string" && e.trim() !== "" ? e : fallback;
};

// Permissions by title, sensitive ones first.
const sortedPermissions = (ids: readonly string[]) => {
  const all = ids.map(permissionInfo);
  return [...all.filter((p) => p.sensitive), ...all.filter((p) => !p.sensitive)];
};

export function PermissionChips({ ids }: { ids: readonly string[] }) {
  if (ids.length === 0) return <p className="muted">{s.noPermissionsChips}</p>;
  return (
    <ul className="perm-chips">
      {sortedPermissions(ids).map((p) => <li key={p.id} className={`chip${p.sensitive ? " sensitive" : ""}`} title={p.description}>{p.title}</li>)}
    </ul>
  );
}

// Installs a listing's package; the answer goes into the store. Resolves false when it failed.
export async function installListing(listing: Listing, show: () => void): Promise<boolean> {
  const before = pluginStore().state().plugins.some((p) => p.id === listing.slug);
  try {
    const pkg = await market().download(listing);
    const answer = await nativeApi.pluginInstall(pkg);
    if (isPluginInfo(answer)) pluginStore().upsert(answer);
    const off = !isPluginInfo(answer) || answer.status !== "running";
    showToast({
      kind: "success",
      text: before ? s.didUpdate(listing.name) : s.didInstall(listing.name),
      source: off ? s.turnOnWhenReady : undefined,
      actions: [{ label: s.show, run: show }],
    });
    return true;
  } catch (e) {
    showToast({ kind: "error", text: errorText(e, s.installFailed) });
    return false;
  }
}

function ListingTile({ listing }: { listing: Listing }) {
  return <span className={`plugin-tile ${isOfficial(listing) ? "official" : `colour-${tileIndex(listing.name)}`}`} aria-hidden="true">{tileLetter(listing.name)}</span>;
}

function ListingCard({ listing, featured, choose, working }: { listing: Listing; featured?: boolean; choose: (l: Listing) => void; working: boolean }) {
  const { plugins } = usePluginStore();
  const state = listingState(listing, plugins);
  const perms = sortedPermissions(listing.permissions);
  let action;
  if (state === "installed" || state === "yours") action = <span className="listing-mark">✓ {state === "installed" ? s.installed : s.yours}</span>;
  else if (state === "taken") action = <span title={s.taken(listing.slug)}><button className="btn small" disabled>{s.install}</button></span>;
  else action = <button className="btn small primary" disabled={working} onClick={() => choose(listing)}>{state === "update" ? s.update : s.install}</button>;
  return (
    <li className={`listing-card card${featured ? " featured" : ""}`} data-listing={listing.slug}>
      <div className="listing-head">
        <ListingTile listing={listing} />
        <div className="listing-text">
          <span className="plugin-name">{listing.name}</span>
          <span className="plugin-meta">
            {isOfficial(listing)
              ? <span className="plugin-by">{strings.byHalvetrix} <span className="verified" title={strings.verified}>✓</span></span>
              : <span className="plugin-by">{strings.by(listing.publisher.name)} <span className="badge">{strings.community}</span></span>}
            <span>{s.installs(listing.downloads)}</span>
          </span>
        </div>
      </div>
      <p className="listing-description">{listing.description}</p>
      <p className="listing-permissions">
        {perms.length === 0 ? s.noPermissions : perms.slice(0, 3).map((p) => p.title).join(" · ")}
        {perms.length > 3 && <span> {s.moreCount(perms.length - 3)}</span>}
      </p>
      {state === "taken" && <p className="listing-taken">{s.taken(listing.slug)}</p>}
      <div className="listing-action">{working ? <span className="spinner" aria-hidden="true" /> : null}{action}</div>
    </li>
  );
}

function CommunityDialog({ listing, close, install }: { listing: Listing; close: () => void; install: () => void }) {
  const [sure, setSure] = useState(false);
  const sensitive = sortedPermissions(listing.permissions).filter((p) => p.sensitive);
  useEscape(close);
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="community-title">
        <h2 id="community-title">{s.communityTitle}</h2>
        <p>{s.madeBy(listing.name, listing.publisher.name)}</p>
        <ul className="community-points">
          <li>{s.unchecked}</li>
          {sensitive.length > 0 && <li>{s.asksTo(sensitive.map((p) => p.title))}</li>}
          <li>{s.trust}</li>
        </ul>
        <h3>{s.asksFor}</h3>
        <PermissionChips ids={listing.permissions} />
        <label className="community-sure"><input type="checkbox" checked={sure} onChange={(e) => setSure(e.target.checked)} /> {s.understand}</label>
        <div className="dialog-buttons">
          <button className="btn" onClick={close}>{strings.dialog.cancel}</button>
          <button className="btn primary" disabled={!sure} onClick={install}>{s.installAnyway}</button>
        </div>
      </div>
    </div>
  );
}

export function MarketplaceTab({ showInstalled, search, setSearch }: { showInstalled: () => void; search: string; setSearch: (q: string) => void }) {
  const [items, setItems] = useState<Listing[] | null>(() => market().cached(search));
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [asking, setAsking] = useState<Listing | null>(null);
  const [working, setWorking] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const featuredId = useRef<string | null>(null);
  // The list follows the search once typing pauses.
  const [query, setQuery] = useState(search.trim());
  useEffect(() => {
    const timer = setTimeout(() => setQuery(search.trim()), 300);
    return () => clearTimeout(timer);
  }, [search]);
  useEffect(() => {
    let live = true;
    setError(null);
    setItems(market().cached(query));
    market().list(query).then((l) => live && setItems(l), (e: unknown) => live && setError(errorText(e, s.couldntLoad)));
    return () => void (live = false);
  }, [query, attempt]);
  const { plugins } = usePluginStore();

  const install = async (l: Listing) => {
    setAsking(null);
    setWorking(l.slug);
    if (await installListing(l, showInstalled)) market().forget();
    setWorking(null);
    setAttempt((a) => a + 1);
  };
  const choose = (l: Listing) => (isOfficial(l) || l.mine ? void install(l) : setAsking(l));

  let body;
  if (items === null && error !== null) {
    body = (
      <section className="card plugins-message" role="alert">
        <h2>{s.couldntLoad}</h2>
        <p>{error}</p>
        <button className="btn" onClick={() => setAttempt((a) => a + 1)}>{strings.tryAgain}</button>
      </section>
    );
  } else if (items === null) {
    body = <ul className="listing-grid">{[0, 1, 2].map((i) => <li key={i} className="listing-card card placeholder" data-placeholder="" />)}</ul>;
  } else {
    const shown = items.filter((l) => filter === "all" || (filter === "official") === isOfficial(l));
    const official = items.filter(isOfficial);
    const community = items.filter((l) => !isOfficial(l));
    const card = (l: Listing, featured = false) => <ListingCard key={l.id} listing={l} featured={featured} choose={choose} working={working === l.slug} />;
    if (filter === "all" && query === "" && items.length > 0) {
      if (featuredId.current === null || !official.some((l) => l.id === featuredId.current)) {
        const byDownloads = [...official].sort((a, b) => b.downloads - a.downloads);
        const open = byDownloads.find((l) => ["install", "update"].includes(listingState(l, plugins)));
        featuredId.current = (open ?? byDownloads[0])?.id ?? null;
      }
      const featured = official.find((l) => l.id === featuredId.current);
      body = (
        <>
          {featured && (
            <section className="market-section">
              <h2>{s.featured}</h2>
              <ul className="listing-grid featured-grid">{card(featured, true)}</ul>
            </section>
          )}
          {official.length > 1 && (
            <section className="market-section">
              <h2>{s.moreOfficial}</h2>
              <p className="muted">{s.moreOfficialText}</p>
              <ul className="listing-grid">{official.filter((l) => l !== featured).map((l) => card(l))}</ul>
            </section>
          )}
          {community.length > 0 && (
            <section className="market-section">
              <h2>{s.community} <span className="count">{community.length}</span></h2>
              <p className="muted">{s.communityText}</p>
              <ul className="listing-grid">{community.map((l) => card(l))}</ul>
            </section>
          )}
        </>
      );
    } else if (shown.length === 0) {
      body = (
        <section className="card plugins-message">
          <h2>{query !== "" ? s.noMatch : s.emptyTitle}</h2>
          <p>{query !== "" ? s.tryAnother : filter === "community" ? s.emptyCommunity : s.emptyAll}</p>
        </section>
      );
    } else {
      body = <ul className="listing-grid">{shown.map((l) => card(l))}</ul>;
    }
    body = (
      <>
        <div className="market-bar">
          <div className="plugins-subtabs" role="tablist">
            {(["all", "official", "community"] as const).map((f) => (
              <button key={f} role="tab" aria-selected={filter === f} className={filter === f ? "current" : ""} onClick={() => setFilter(f)}>{s.filters[f]}</button>
            ))}
          </div>
          <span className="muted market-count">{s.count(shown.length, query)}</span>
        </div>
        {body}
      </>
    );
  }
  return (
    <div className="plugins-tab">
      <div className="plugins-search">
        <input type="search" placeholder={s.search} aria-label={s.search} value={search} maxLength={200}
          onChange={(e) => setSearch(e.target.value)} onKeyDown={(e) => e.key === "Escape" && setSearch("")} />
        {search !== "" && <button className="icon-button" aria-label={strings.clearSearch} title={strings.clearSearch} onClick={() => setSearch("")}>×</button>}
      </div>
      {body}
      {asking !== null && <CommunityDialog listing={asking} close={() => setAsking(null)} install={() => void install(asking)} />}
    </div>
  );
}
