// "hx.lists": how the screens' lists are shown, kept in local storage: `sizes` (list id → rows a
// page) and `picks` (list id → a short text the list chose). A size that isn't allowed and a pick
// that isn't a text of at most 64 characters are dropped when the store is read.
export const LIST_SIZES = [10, 25, 50, 100, 500] as const;
export const DEFAULT_LIST_SIZE = 25;
const KEY = "hx.lists";
const MAX_PICK = 64;

export type ListsStore = { sizes: Record<string, number>; picks: Record<string, string> };

const record = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export function readLists(storage: Pick<Storage, "getItem"> = localStorage): ListsStore {
  let raw: unknown = null;
  try {
    raw = JSON.parse(storage.getItem(KEY) ?? "null");
  } catch {
    raw = null;
  }
  const out: ListsStore = { sizes: {}, picks: {} };
  for (const [id, size] of Object.entries(record(record(raw).sizes)))
    if ((LIST_SIZES as readonly unknown[]).includes(size)) out.sizes[id] = size as number;
  for (const [id, pick] of Object.entries(record(record(raw).picks)))
    if (typeof pick === "string" && [...pick].length <= MAX_PICK) out.picks[id] = pick;
  return out;
}

function write(store: ListsStore, storage: Pick<Storage, "setItem">): void {
  try {
    storage.setItem(KEY, JSON.stringify(store));
  } catch {
    // A full storage keeps the size for this page only.
  }
}

export const listSize = (id: string, storage: Pick<Storage, "getItem"> = localStorage): number => readLists(storage).sizes[id] ?? DEFAULT_LIST_SIZE;

export function setListSize(id: string, size: number, storage: Storage = localStorage): void {
  if (!(LIST_SIZES as readonly number[]).includes(size)) return;
  const store = readLists(storage);
  store.sizes[id] = size;
  write(store, storage);
}

export function setListPick(id: string, pick: string, storage: Storage = localStorage): void {
  if ([...pick].length > MAX_PICK) return;
  const store = readLists(storage);
  store.picks[id] = pick;
  write(store, storage);
}
