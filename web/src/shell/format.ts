// The number, time and size wording that every page uses, so two screens never disagree.

function trimZero(text: string): string {
  return text.endsWith(".0") ? text.slice(0, -2) : text;
}

// 950 → "950", 12,345 → "12.3K", 123,456 → "123K", 1,500,000 → "1.5M".
export function compactNumber(value: number): string {
  if (!Number.isFinite(value)) return "0";
  const sign = value < 0 ? "-" : "";
  const n = Math.abs(value);
  if (n < 1_000) return sign + String(Math.round(n));
  // A count that would round to "1000K" (999,500 and above) reads "1M".
  if (n < 1_000_000 && Math.round(n / 1_000) < 1_000) {
    const k = n / 1_000;
    return sign + (n < 100_000 ? trimZero(k.toFixed(1)) : String(Math.round(k))) + "K";
  }
  return sign + trimZero((n / 1_000_000).toFixed(1)) + "M";
}

function ago(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"} ago`;
}

// Times in the future (a clock that moved) read as "just now" rather than a negative age.
export function relativeTime(at: number, now: number = Date.now()): string {
  const seconds = (now - at) / 1000;
  if (!(seconds >= 45)) return "just now";
  const minutes = Math.max(1, Math.floor(seconds / 60));
  if (minutes < 60) return ago(minutes, "minute");
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return ago(hours, "hour");
  const days = Math.floor(hours / 24);
  if (days < 30) return ago(days, "day");
  const months = Math.floor(days / 30);
  if (months < 12) return ago(months, "month");
  return ago(Math.max(1, Math.floor(days / 365)), "year");
}

const UNITS = ["KB", "MB", "GB"];

export function byteSize(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n < 1024) return `${Math.floor(n)} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value < 100 ? value.toFixed(1) : String(Math.round(value))} ${UNITS[unit]}`;
}

export function rate(bytesPerSecond: number): string {
  return `${byteSize(bytesPerSecond)}/s`;
}

const two = (n: number) => String(n).padStart(2, "0");

// "h:mm:ss" from an hour on, "mm:ss" below.
export function clockDuration(totalSeconds: number): string {
  const s = Number.isFinite(totalSeconds) && totalSeconds > 0 ? Math.floor(totalSeconds) : 0;
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}
