// A plugin's page in the main window ("/plugin-page/?p=…&id=…&tab=…"): its title, the plugin it
// comes from, its tabs and the current tab's tree; an empty state when the page isn't there.
import type { MouseEvent } from "react";
import { InterfaceView } from "../../plugins/ui";
import type { Json } from "../../plugins/ui/readers";
import { currentTab, pageAddress, pluginPage, type PluginPage } from "../../plugins/places";
import { PageIconView, PluginMark } from "../../plugins/hosts/PluginMark";
import { strings } from "../../plugins/hosts/strings";
import { usePluginStore } from "../../plugins/store";
import { uiKey } from "../../shell/pluginUi";
import { usePluginSurfaces } from "../../shell/pluginSurfaces";
import { navigate, useSearch } from "../../shell/location";
import "../../plugins/hosts/places.css";

const s = strings.page;

export function pageQuery(search: string): { plugin: string; id: string; tab: string | null } {
  const q = new URLSearchParams(search);
  return { plugin: q.get("p") ?? "", id: q.get("id") ?? "", tab: q.get("tab") };
}

function Gone() {
  return (
    <section className="plugin-empty card" data-plugin-page="gone">
      <h2>{s.goneTitle}</h2>
      <p>{s.goneText}</p>
      <button className="btn primary" onClick={() => navigate("/plugins/")}>{s.toPlugins}</button>
    </section>
  );
}

export function PluginPageScreen() {
  const query = pageQuery(useSearch());
  const surfaces = usePluginSurfaces();
  const plugins = usePluginStore().plugins;
  const entry = surfaces.find((e) => uiKey(e.plugin, e.target) === uiKey(query.plugin, `page:${query.id}`));
  const page: PluginPage | null = entry === undefined ? null : pluginPage(entry);
  if (page === null) return <Gone />;
  const info = plugins.find((p) => p.id === page.plugin);
  const name = info?.name || page.pluginName || page.plugin;
  const tab = currentTab(page, query.tab);
  const target = tab === null ? `page:${page.id}` : `page:${page.id}/${tab.id}`;
  const drawn = surfaces.find((e) => uiKey(e.plugin, e.target) === uiKey(page.plugin, target));
  const tree = drawn?.tree ?? null;
  const follow = (href: string) => (e: MouseEvent) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    navigate(href, true);
  };
  return (
    <div className="plugin-page" data-plugin-page={`${page.plugin}/${page.id}`}>
      <header className="plugin-page-head">
        <h1>{page.title}</h1>
        <div className="plugin-from">
          <PluginMark name={name} official={info?.source?.verified === true} />
          <span>{s.from}{name}</span>
        </div>
      </header>
      {tab !== null && (
        <nav className="plugin-page-tabs" aria-label={s.tabs(page.title)}>
          {page.tabs.map((t) => {
            const href = pageAddress(page.plugin, page.id, t.id);
            return (
              <a key={t.id} href={href} onClick={follow(href)} aria-current={t.id === tab.id ? "page" : undefined}>
                <PageIconView name={t.icon} size={14} />{t.title}
              </a>
            );
          })}
        </nav>
      )}
      <section className="plugin-page-card card">
        {tree === null || tree === undefined ? (
          <div className="plugin-empty compact">
            <h2>{s.nothingTitle}</h2>
            <p>{s.nothingText(name)}</p>
          </div>
        ) : (
          <InterfaceView key={target} plugin={page.plugin} surface={target} tree={tree as Json} />
        )}
      </section>
    </div>
  );
}
