import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChatNotificationToasts } from "@/components/ChatNotificationToasts";

vi.mock("next/navigation", () => ({
  usePathname: () => "/search/",
  useRouter: () => ({ push: () => {}, replace: () => {} }),
}));

type Answer = { data: unknown; error: { message: string } | null };
const answers: { username: () => Answer; notifications: () => Answer } = {
  username: () => ({ data: null, error: null }),
  notifications: () => ({ data: [], error: null }),
};
const rpc = vi.fn(async (name: string) => (name === "community_chat_username" ? answers.username() : answers.notifications()));
vi.mock("@/lib/account/client", () => ({ getAccountClient: () => ({ rpc }) }));

afterEach(() => {
  vi.useRealTimers();
  rpc.mockClear();
});

const polls = () => rpc.mock.calls.filter(([name]) => name === "community_chat_notifications").length;

async function mountAndWait(ms: number) {
  vi.useFakeTimers();
  render(<ChatNotificationToasts userId="u1" />);
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

describe("chat notification poll", () => {
  it("never asks for notifications of a user without a chat identity", async () => {
    answers.username = () => ({ data: null, error: null });
    await mountAndWait(60_000);
    expect(polls()).toBe(0);
    expect(rpc.mock.calls.filter(([name]) => name === "community_chat_username")).toHaveLength(1);
  });

  it("waits longer after each failure and goes back to every 4 s after an answer", async () => {
    answers.username = () => ({ data: "ana", error: null });
    let fail = true;
    answers.notifications = () => (fail ? { data: null, error: { message: "bad request" } } : { data: [], error: null });
    // Failures at 4 s, 12 s, 28 s: waits of 4, 8, 16 s.
    await mountAndWait(4_000);
    expect(polls()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(7_900));
    expect(polls()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(polls()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(16_000));
    expect(polls()).toBe(3);
    fail = false;
    await act(() => vi.advanceTimersByTimeAsync(32_000));
    expect(polls()).toBe(4);
    await act(() => vi.advanceTimersByTimeAsync(8_000));
    expect(polls()).toBe(6);
  });

  it("shows a joined user's new messages", async () => {
    answers.username = () => ({ data: "ana", error: null });
    answers.notifications = () => ({
      data: [{ message_id: "m1", created_at: new Date(Date.now() + 1000).toISOString(), room_name: "Techno", username: "dj", body: "hi" }],
      error: null,
    });
    await mountAndWait(4_000);
    expect(screen.getByTestId("chat-toast").textContent).toContain("@dj");
  });
});
