// The page's copy of the channel-input rule answers as the native rule does, case for case.
import { describe, expect, it } from "vitest";
import { classifyChannelInput, ENTER_CHANNEL, NOT_A_CHANNEL, VIDEO_LINK } from "../../src/live/channelInput";

const shown = (input: string): string => {
  const r = classifyChannelInput(input);
  if (!r.ok) return "refused: " + r.error;
  const c = r.input;
  return c.kind === "channelId" ? "channel " + c.id : c.kind === "handle" ? "handle " + c.name : `custom ${c.prefix}/${c.name}`;
};

describe("classifyChannelInput", () => {
  const refusal = "refused: " + NOT_A_CHANNEL;
  const video = "refused: " + VIDEO_LINK;
  it.each([
    ["  ", "refused: " + ENTER_CHANNEL],
    ["UCuAXFkgsw1L7xaCfnd5JJOw", "channel UCuAXFkgsw1L7xaCfnd5JJOw"],
    ["@SomeStreamer", "handle SomeStreamer"],
    ["@ab", refusal],
    ["@" + "a".repeat(31), refusal],
    ["@" + "a".repeat(30), "handle " + "a".repeat(30)],
    ["@" + "é".repeat(30), "handle " + "é".repeat(30)],
    ["@Zoë", "handle Zoë"],
    ["  SomeStreamer ", "handle SomeStreamer"],
    ["some streamer", refusal],
    ["https://www.youtube.com/@SomeStreamer", "handle SomeStreamer"],
    ["https://www.youtube.com/@SomeStreamer/streams", "handle SomeStreamer"],
    ["https://www.youtube.com/@x", refusal],
    ["youtube.com/channel/UCuAXFkgsw1L7xaCfnd5JJOw", "channel UCuAXFkgsw1L7xaCfnd5JJOw"],
    ["https://www.youtube.com/channel/UCshort", refusal],
    ["https://www.youtube.com/channel", refusal],
    ["https://m.youtube.com/c/Some.Streamer", "custom c/Some.Streamer"],
    ["https://www.youtube.com/user/SomeStreamer", "custom user/SomeStreamer"],
    ["https://www.youtube.com/user/", refusal],
    ["https://www.youtube.com/watch?v=Ab3-_xYz901", video],
    ["https://www.youtube.com/live/Ab3-_xYz901", video],
    ["https://www.youtube.com/shorts/Ab3-_xYz901", video],
    ["https://www.youtube.com/embed/Ab3-_xYz901", video],
    ["https://www.youtube.com/live_chat?v=Ab3-_xYz901", refusal],
    ["https://youtu.be/Ab3-_xYz901", refusal],
    ["https://www.youtube.com/", refusal],
    ["https://example.com/@SomeStreamer", refusal],
    ["ftp://www.youtube.com/@SomeStreamer", refusal],
    ["https://viewer@www.youtube.com/@SomeStreamer", refusal],
    ["john.doe", refusal],
  ])("%j gives %s", (input, result) => {
    expect(shown(input)).toBe(result);
  });
});
