import { describe, expect, it } from "vitest";
import { bodyParts, messageTime } from "@/lib/chat";

describe("chat message bodies", () => {
  it.each([
    ["plain words", [{ kind: "text", text: "plain words" }]],
    ["see https://x.y/a. now", [{ kind: "text", text: "see " }, { kind: "link", url: "https://x.y/a." }, { kind: "text", text: " now" }]],
    ["http://a.b\nhttps://c.d", [{ kind: "link", url: "http://a.b" }, { kind: "text", text: "\n" }, { kind: "link", url: "https://c.d" }]],
    ["javascript:alert(1) ftp://x.y", [{ kind: "text", text: "javascript:alert(1) ftp://x.y" }]],
    ["<b>x</b>", [{ kind: "text", text: "<b>x</b>" }]],
    ["", []],
  ])("splits %j", (body, parts) => {
    expect(bodyParts(body)).toEqual(parts);
  });

  it("writes times as day, short month, hour and minute, and '-' for no date", () => {
    expect(messageTime("2026-03-05T09:07:00")).toMatch(/^05 Mar,? 09:07$/);
    expect(messageTime("nonsense")).toBe("-");
    expect(messageTime(null)).toBe("-");
  });
});
