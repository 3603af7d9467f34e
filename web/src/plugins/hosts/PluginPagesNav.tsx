// The sidebar's "Plugin pages": every plugin page in the store, grouped by plugin. In the full
// sidebar a group folds under its header (kept in the plugin layout store) and the page shown
// lists its tabs; the compact sidebar shows one icon per page.
import type { MouseEvent } from "react";
import { ChevronRight } from "lucide-react";
import { currentTab, pageAddress, pageGroups } from "../places";
import { pluginLayout, usePluginLayout } from "../layout";
import { usePluginStore } from "../store";
import { usePluginSurfaces } from "../../shell/pluginSurfaces";
import { navigate, useSearch } from "../../shell/location";
import { PageIconView, PluginMark } from "./PluginMark";
import { strings } from "./strings";

const s = strings.nav;

function follow(href: string) {
  return (e: MouseEvent) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    navigate(href);
  };
}

export function PluginPagesNav({ path, compact }: { path: string; compact: boolean }) {
  const surfaces = usePluginSurfaces();
  const plugins = usePluginStore().plugins;
  const closed = usePluginLayout().closed;
  const search = useSearch();
  const names = new Map(plugins.map((p) => [p.id, p.name]));
  const official = new Set(plugins.filter((p) => p.source?.verified === true).map((p) => p.id));
  const groups = pageGroups(surfaces, names);
  if (groups.length === 0) return null;
  const q = new URLSearchParams(search);
  const onPage = path.replace(/\/?$/, "/") === "/plugin-page/";
  const isShown = (plugin: string, id: string) => onPage && q.get("p") === plugin && q.get("id") === id;
  if (compact) {
    return (
      <section className="nav-group nav-plugin-pages" aria-label={s.heading}>
        <hr className="nav-divider" />
        {groups.flatMap((g) => g.pages.map((p) => {
          const href = pageAddress(p.plugin, p.id);
          const current = isShown(p.plugin, p.id);
          return (
            <a key={`${p.plugin}/${p.id}`} className={`nav-link${current ? " current" : ""}`} href={href} onClick={follow(href)}
              aria-current={current ? "page" : undefined} aria-label={s.tip(p.title, g.name)} title={s.tip(p.title, g.name)}>
              <PageIconView name={p.icon} size={18} />
            </a>
          );
        }))}
      </section>
    );
  }
  return (
    <section className="nav-group nav-plugin-pages" aria-label={s.heading}>
      <div className="nav-heading">{s.heading}</div>
      {groups.map((g) => {
        const open = closed[g.plugin] !== true;
        return (
          <div className="nav-plugin-group" key={g.plugin} data-plugin={g.plugin}>
            <button className="nav-plugin-head" aria-expanded={open} onClick={() => pluginLayout().setClosed(g.plugin, open)}>
              <PluginMark name={g.name} official={official.has(g.plugin)} />
              <span>{g.name}</span>
              <ChevronRight size={14} className="chev" aria-hidden="true" />
            </button>
            {open && g.pages.map((p) => {
              const href = pageAddress(p.plugin, p.id);
              const current = isShown(p.plugin, p.id);
              const tab = current ? currentTab(p, q.get("tab")) : null;
              return (
                <div key={p.id}>
                  <a className={`nav-link${current ? " current" : ""}`} href={href} onClick={follow(href)} aria-current={current && tab === null ? "page" : undefined}>
                    <PageIconView name={p.icon} size={18} />
                    <span>{p.title}</span>
                  </a>
                  {tab !== null && p.tabs.map((t) => {
                    const tabHref = pageAddress(p.plugin, p.id, t.id);
                    return (
                      <a key={t.id} className={`nav-link nav-tab${t.id === tab.id ? " current" : ""}`} href={tabHref} onClick={follow(tabHref)}
                        aria-current={t.id === tab.id ? "page" : undefined}>
                        <PageIconView name={t.icon} size={14} />
                        <span>{t.title}</span>
                      </a>
                    );
                  })}
                </div>
              );
            })}
          </div>
        );
      })}
    </section>
  );
}
