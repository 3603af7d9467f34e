// `serviceClient`: the pages' client of the maker's service, over the request bridge
// (`api_request`, `nativeApi.api`). A 2xx answer gives its JSON body; any other answer, or a
// bridge that failed, throws a `ServiceError` with the status (0 when the bridge failed), a code,
// a message and the error's details. `serviceClient()` is the page's one client, which every feature uses.
import { getApp } from "../shell/appStore";
import { nativeApi } from ".";
import type { ApiRequest } from "./records";

export const OFFLINE_MESSAGE = "Can't reach Halvetrix right now.";

export class ServiceError extends Error {
  constructor(readonly status: number, readonly code: string, message: string, readonly details: unknown = null) {
    super(message);
    this.name = "ServiceError";
  }
  get offline(): boolean {
    return this.code === "offline";
  }
}

export type ServiceClient = {
  request(method: ApiRequest["method"], path: string, body?: unknown): Promise<unknown>;
  get(path: string): Promise<unknown>;
  // The service's base address, for opening its website in the browser.
  siteOrigin(): string | null;
};

const obj = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const nonEmpty = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v : null);

export function createServiceClient(api: (req: ApiRequest) => Promise<unknown>, siteOrigin: () => string | null): ServiceClient {
  async function request(method: ApiRequest["method"], path: string, body?: unknown): Promise<unknown> {
    let answer: unknown;
    try {
      answer = await api(body === undefined ? { method, path } : { method, path, body });
    } catch (e) {
      throw new ServiceError(0, "offline", nonEmpty(e) ?? nonEmpty((e as { message?: unknown } | null)?.message) ?? OFFLINE_MESSAGE);
    }
    const a = obj(answer);
    const status = typeof a?.status === "number" ? a.status : 0;
    if (status >= 200 && status < 300) return a?.body ?? null;
    const error = obj(obj(a?.body)?.error);
    throw new ServiceError(status, nonEmpty(error?.code) ?? "error", nonEmpty(error?.message) ?? `Request failed (${status})`, error?.details ?? null);
  }
  return { request, get: (path) => request("GET", path), siteOrigin };
}

let shared: ServiceClient | null = null;
// The page's one client over the real bridge; the site's address is the app information's.
export function serviceClient(): ServiceClient {
  return (shared ??= createServiceClient(nativeApi.api, () => getApp().info?.siteOrigin ?? null));
}
