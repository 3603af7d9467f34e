// The Currency tab: the currency totals are shown in (with the region's), YouTube's share, the
// exchange rates with their 30-day chart and examples.
import { useEffect, useMemo, useRef, useState } from "react";
import { relativeTime } from "../../shell/format";
import { Icon } from "../../shell/icons";
import {
  convert, countryName, currencyName, currencySymbol, DEFAULT_SHARE, formatMoney, HISTORY_DAYS, HISTORY_FRESH_MS, historyKey, loadHistory,
  MAX_SHARE, moneyActions, myRegion, ratesInUse, shownCurrency, updateRates, useMoney, useRatesStatus, type HistoryPoint,
} from "../../shell/money";
import { useCachedRead } from "../../shell/requestCache";
import { Box, Row } from "./parts";
import { strings as s } from "./strings";

const POPULAR = ["INR", "USD", "EUR", "GBP", "CAD", "AUD", "AED", "SGD", "JPY", "PKR", "BDT", "IDR", "PHP", "BRL", "MXN"];
const EXAMPLES = ["USD", "EUR", "GBP", "INR", "AED", "CAD"];
const MINE_WORDS = ["automatic", "my region", "default"];

const dateText = (date: string) =>
  new Date(date + "T00:00:00Z").toLocaleDateString("en-GB", { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });
const label = (code: string) => `${currencySymbol(code)} ${code} · ${currencyName(code)}`;

function matches(code: string, q: string): boolean {
  if (q === "") return true;
  return code.toLowerCase().includes(q) || currencyName(code).toLowerCase().includes(q) || currencySymbol(code).toLowerCase().includes(q);
}

function Picker({ chosen, region, codes }: { chosen: string | null; region: string; codes: string[] }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => box.current !== null && !box.current.contains(e.target as Node) && setOpen(false);
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);
  const q = query.trim().toLowerCase();
  const mineShown = q === "" || MINE_WORDS.some((w) => w.includes(q)) || region.toLowerCase().includes(q);
  const popular = POPULAR.filter((c) => codes.includes(c) && matches(c, q));
  const rest = codes.filter((c) => !POPULAR.includes(c) && matches(c, q));
  const pick = (code: string | null) => {
    moneyActions.setCurrency(code);
    setOpen(false);
    setQuery("");
  };
  const entry = (code: string) => (
    <li key={code}><button role="option" aria-selected={chosen === code} onClick={() => pick(code)}>{label(code)}</button></li>
  );
  return (
    <div className="set-picker" ref={box}>
      <button className="btn" aria-label={s.currency.picker} aria-expanded={open} onClick={() => setOpen(!open)}>
        {chosen === null ? s.currency.mine(region) : label(chosen)}<Icon name="chevron" size={14} />
      </button>
      {open && (
        <div className="set-picker-list card" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          <input type="search" autoFocus placeholder={s.currency.search} aria-label={s.currency.search} value={query} onChange={(e) => setQuery(e.currentTarget.value)} />
          <ul role="listbox" aria-label={s.currency.picker}>
            {mineShown && <li><button role="option" aria-selected={chosen === null} onClick={() => pick(null)}>{s.currency.mine(region)}</button></li>}
            {popular.length > 0 && <li className="set-group" role="presentation">{s.currency.popular}</li>}
            {popular.map(entry)}
            {rest.length > 0 && <li className="set-group" role="presentation">{s.currency.all}</li>}
            {rest.map(entry)}
          </ul>
          {!mineShown && popular.length === 0 && rest.length === 0 && <p className="muted">{s.currency.noMatch}</p>}
        </div>
      )}
    </div>
  );
}

function Chart({ code }: { code: string }) {
  const symbol = code === "USD" ? "EUR" : code;
  const inverse = code === "USD";
  const read = useCachedRead<HistoryPoint[]>(historyKey(symbol), loadHistory(symbol), { freshMs: HISTORY_FRESH_MS });
  const base = inverse ? "EUR" : "USD";
  if (read.loading) return null;
  if (read.data === undefined) return <p className="muted" data-chart="failed">{s.currency.historyFailed}</p>;
  const values = read.data.slice(-HISTORY_DAYS).map((p) => (inverse ? 1 / p.rate : p.rate));
  if (values.length < 2) return <p className="muted" data-chart="empty">{s.currency.fillsIn}</p>;
  const low = Math.min(...values);
  const high = Math.max(...values);
  const first = values[0];
  const last = values[values.length - 1];
  const change = ((last - first) / first) * 100;
  const span = high - low || 1;
  const points = values.map((v, i) => `${(i / (values.length - 1)) * 300},${70 - ((v - low) / span) * 60 - 5}`).join(" ");
  const num = (v: number) => v.toLocaleString("en-US", { maximumFractionDigits: v < 1 ? 6 : 4 });
  return (
    <div className="set-chart" data-chart="shown">
      <div className="set-chart-head">
        <span>{s.currency.chart(base, inverse ? "USD" : code, values.length)}</span>
        <span className={change >= 0 ? "set-up" : "set-down"}>{change >= 0 ? "+" : ""}{change.toFixed(2)}%</span>
        <strong>{num(last)}</strong>
      </div>
      <svg viewBox="0 0 300 70" preserveAspectRatio="none" aria-hidden="true"><polyline points={points} fill="none" strokeWidth="2" /></svg>
      <div className="set-chart-foot muted"><span>{s.currency.low}{num(low)}</span><span>{s.currency.high}{num(high)}</span></div>
    </div>
  );
}

function ShareBox({ share, code }: { share: number; code: string }) {
  const [moving, setMoving] = useState<number | null>(null);
  const shown = moving ?? share;
  const release = () => {
    if (moving !== null) moneyActions.setShare(moving);
    setMoving(null);
  };
  return (
    <Box title={s.currency.share} text={s.currency.shareText} id="share">
      <Row label={s.currency.keeps} line={<strong data-share>{shown}%</strong>} />
      <input className="set-slider" type="range" min={0} max={MAX_SHARE} step={1} value={shown} aria-label={s.currency.slider}
        onChange={(e) => setMoving(Number(e.currentTarget.value))} onPointerUp={release} onKeyUp={release} onBlur={release} />
      <div className="set-slider-ends muted"><span>0%</span><span>{MAX_SHARE}%</span></div>
      <p className="set-example">{formatMoney(1000, code)}{s.currency.fromViewers}<strong>{formatMoney(1000 * (1 - shown / 100), code)}</strong></p>
      {shown !== DEFAULT_SHARE && <button className="btn small" onClick={() => { setMoving(null); moneyActions.setShare(DEFAULT_SHARE); }}>{s.currency.back(DEFAULT_SHARE)}</button>}
      <p className="set-note muted">{s.currency.shareNote(DEFAULT_SHARE)}</p>
    </Box>
  );
}

export function CurrencyTab() {
  const money = useMoney();
  const status = useRatesStatus();
  const region = myRegion();
  const code = shownCurrency(money);
  const rates = ratesInUse(money);
  useEffect(() => void updateRates(), []);
  const codes = useMemo(() => {
    const set = new Set(Object.keys(rates.rates));
    if (money.currency !== null) set.add(money.currency);
    set.add(region.currency);
    return [...set].sort();
  }, [rates, money.currency, region.currency]);
  const regionLine = region.country === null ? s.currency.noRegion : s.currency.region(countryName(region.country), region.from ?? "zone");
  const fetched = money.rates;
  let line: React.ReactNode;
  if (status.error !== null) line = <span className="set-failed"><Icon name="refresh" size={14} />{s.currency.failed(status.error)}</span>;
  else if (fetched !== null) line = s.currency.fetched(relativeTime(fetched.fetchedAt));
  else line = s.currency.builtInText;
  const examples = EXAMPLES.filter((c) => c !== code).slice(0, 4);
  const source = typeof rates.source.name === "string" ? rates.source.name : null;
  return (
    <>
      <Box title={s.currency.title} text={s.currency.text} id="currency">
        <Row label={s.currency.showIn} line={s.currency.showInText}>
          <Picker chosen={money.currency} region={region.currency} codes={codes} />
        </Row>
        <p className="set-note muted" data-region>{regionLine}</p>
      </Box>
      <ShareBox share={money.youtubeShare} code={code} />
      <Box title={s.currency.rates} text={s.currency.ratesText} id="rates">
        <Row label={fetched !== null ? s.currency.ratesFrom(dateText(fetched.date)) : s.currency.builtIn} line={<span data-rates-line>{line}</span>} id="rates">
          <button className="btn" disabled={status.busy} onClick={() => void updateRates({ force: true })}>
            {status.busy ? <span className="spinner" aria-hidden="true" /> : <Icon name="refresh" size={16} />}{s.currency.update}
          </button>
        </Row>
        <Chart code={code} />
        <ul className="set-examples">
          {examples.map((c) => {
            const v = convert(1, c, code, rates);
            return <li key={c}><span>{formatMoney(1, c)}</span><span>{v === null ? s.currency.noRate : formatMoney(v, code, true)}</span></li>;
          })}
        </ul>
        {source !== null && <p className="set-note muted">{s.currency.source(source)}</p>}
      </Box>
    </>
  );
}
