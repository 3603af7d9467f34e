// Stream records for the history's tests.
import type { StreamRecord } from "../../src/history/records";

export function record(over: Partial<StreamRecord> = {}): StreamRecord {
  return {
    id: "stream1", videoId: null, title: null, startedAt: 0, endedAt: 3_600_000, peakViewers: 10, avgViewers: 8, likes: null, chatLines: 0,
    chatters: 0, superChats: { count: 0, totals: {} }, members: 0, gifts: 0, clips: 0, hypeMoments: 0, viewers: [], chat: [], stepMin: 1, ...over,
  };
}
