// A small vocabulary of field checks for strict JSON objects. A check reads one value at a path,
// adds a problem for what is wrong and answers the value with defaults filled in (or undefined).
import { COLOUR, RESERVED_NAMES, textProblem } from "./forms";

export interface Problem {
  path: string;
  message: string;
}

export type Check<T = unknown> = (value: unknown, path: string, out: Problem[]) => T | undefined;

export const problemText = (p: Problem): string => (p.path ? `${p.path}: ${p.message}` : p.message);

const join = (path: string, key: string) => (path ? `${path}.${key}` : key);
const fmt = (n: number) => String(n);

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function num(min: number, max: number): Check<number> {
  return (v, path, out) => {
    if (typeof v === "number" && Number.isFinite(v) && v >= min && v <= max) return v;
    out.push({ path, message: `must be a number from ${fmt(min)} to ${fmt(max)}` });
    return undefined;
  };
}

export function int(min: number, max: number, step = 1): Check<number> {
  return (v, path, out) => {
    if (typeof v === "number" && Number.isInteger(v) && v >= min && v <= max && v % step === 0) return v;
    const steps = step === 1 ? "" : ` in steps of ${step}`;
    out.push({ path, message: `must be a whole number from ${fmt(min)} to ${fmt(max)}${steps}` });
    return undefined;
  };
}

export const bool: Check<boolean> = (v, path, out) => {
  if (typeof v === "boolean") return v;
  out.push({ path, message: "must be true or false" });
  return undefined;
};

export function text(max: number, name = false): Check<string> {
  return (v, path, out) => {
    const problem = textProblem(v, max, name);
    if (problem === null) return v as string;
    out.push({ path, message: problem });
    return undefined;
  };
}

export function pattern(re: RegExp, what: string): Check<string> {
  return (v, path, out) => {
    if (typeof v === "string" && re.test(v)) return v;
    out.push({ path, message: `must be ${what}` });
    return undefined;
  };
}

export function oneOf<T extends string | number>(choices: readonly T[]): Check<T> {
  return (v, path, out) => {
    if ((choices as readonly unknown[]).includes(v)) return v as T;
    out.push({ path, message: `must be one of ${choices.map((c) => JSON.stringify(c)).join(", ")}` });
    return undefined;
  };
}

export function literal<T extends string | number>(value: T): Check<T> {
  return (v, path, out) => {
    if (v === value) return value;
    out.push({ path, message: `must be ${JSON.stringify(value)}` });
    return undefined;
  };
}

export const colour: Check<string> = pattern(COLOUR, "a colour like #RRGGBB or #RRGGBBAA");

export function custom<T>(test: (v: unknown) => string | null): Check<T> {
  return (v, path, out) => {
    const problem = test(v);
    if (problem === null) return v as T;
    out.push({ path, message: problem });
    return undefined;
  };
}

export function list<T>(item: Check<T>, min: number, max: number): Check<T[]> {
  return (v, path, out) => {
    if (!Array.isArray(v) || v.length < min || v.length > max) {
      out.push({ path, message: min > 0 ? `must be a list of ${min} to ${max}` : `must be a list of at most ${max}` });
      return undefined;
    }
    const before = out.length;
    const items = v.map((x, i) => item(x, `${path}[${i}]`, out));
    return out.length === before ? (items as T[]) : undefined;
  };
}

export function map<T>(key: RegExp | ((k: string) => boolean), keyWhat: string, value: Check<T>, max: number): Check<Record<string, T>> {
  return (v, path, out) => {
    if (!isObject(v)) {
      out.push({ path, message: "must be an object" });
      return undefined;
    }
    const keys = Object.keys(v);
    if (keys.length > max) {
      out.push({ path, message: `must have at most ${max} entries` });
      return undefined;
    }
    const before = out.length;
    const result: Record<string, T> = Object.create(null);
    for (const k of keys) {
      if (!(typeof key === "function" ? key(k) : key.test(k)) || RESERVED_NAMES.has(k)) {
        out.push({ path: join(path, k), message: `must be named with ${keyWhat}` });
        continue;
      }
      const x = value(v[k], join(path, k), out);
      if (x !== undefined) result[k] = x;
    }
    return out.length === before ? { ...result } : undefined;
  };
}

interface Field {
  check: Check;
  optional?: boolean;
  fallback?: unknown;
}
export type Fields = Record<string, Field>;

export const req = (check: Check): Field => ({ check });
export const opt = (check: Check): Field => ({ check, optional: true });
export const def = (check: Check, fallback: unknown): Field => ({ check, optional: true, fallback });

// A strict object: every key must be one the fields name.
export function obj<T = Record<string, unknown>>(fields: Fields | ((v: Record<string, unknown>) => Fields | string)): Check<T> {
  return (v, path, out) => {
    if (!isObject(v)) {
      out.push({ path, message: "must be an object" });
      return undefined;
    }
    const spec = typeof fields === "function" ? fields(v) : fields;
    if (typeof spec === "string") {
      out.push({ path, message: spec });
      return undefined;
    }
    const before = out.length;
    const result: Record<string, unknown> = {};
    for (const k of Object.keys(v)) {
      if (!Object.hasOwn(spec, k)) out.push({ path: join(path, k), message: `"${k}" is not a field of this format` });
    }
    for (const [k, field] of Object.entries(spec)) {
      const x = v[k];
      if (x === undefined) {
        if (!field.optional) out.push({ path: join(path, k), message: "is missing" });
        // The fallback goes through the field's own check, so that a missing object gets its
        // inner defaults, or a problem for each inner field that has none.
        else if (field.fallback !== undefined) {
          const checked = field.check(structuredClone(field.fallback), join(path, k), out);
          if (checked !== undefined) result[k] = checked;
        }
        continue;
      }
      const checked = field.check(x, join(path, k), out);
      if (checked !== undefined) result[k] = checked;
    }
    return out.length === before ? (result as T) : undefined;
  };
}

// An object whose fields depend on its `kind` (or another tag field).
export function tagged<T>(tag: string, kinds: Record<string, Fields>): Check<T> {
  const names = Object.keys(kinds);
  return obj<T>((v) => {
    const kind = v[tag];
    if (typeof kind !== "string" || !Object.hasOwn(kinds, kind)) return `${tag} must be one of ${names.map((n) => JSON.stringify(n)).join(", ")}`;
    return { [tag]: req(literal(kind)), ...kinds[kind] };
  });
}
