import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChatNotificationToasts } from "@/components/ChatNotificationToasts";

let pathname = "/search/";
vi.mock("next/navigation", () => ({
  usePathname: () => pathname,
  useRouter: () => ({ push: () => {}, replace: () => {} }),
}));

type Answer = { data: unknown; error: { message: string } | null };
const answers: { username: () => Answer; notifications: () => Answer } = {
  username: () => ({ data: null, error: null }),
  notifications: () => ({ data: [], error: null }),
};
const rpc = vi.fn(async (name: string) => (name === "community_chat_username" ? answers.username() : answers.notifications()));
vi.mock("@/lib/account/client", () => ({ getAccountClient: async () => ({ rpc }) }));

afterEach(() => {
  vi.useRealTimers();
  rpc.mockClear();
});

const polls = () => rpc.mock.calls.filter(([name]) => name === "community_chat_notifications").length;

async function mountAndWait(ms: number) {
  vi.useFakeTimers();
  pathname = "/search/";
  const view = render(<ChatNotificationToasts userId="u1" />);
  await act(() => vi.advanceTimersByTimeAsync(ms));
  return view;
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

  it("shows a joined user's new messages until their time ends, also across pages; a new page asks for the identity again", async () => {
    let joined = false;
    answers.username = () => ({ data: joined ? "ana" : null, error: null });
    const message = { message_id: "m1", created_at: new Date(Date.now() + 1000).toISOString(), room_name: "Techno", username: "dj", body: "hi" };
    answers.notifications = () => ({ data: [message], error: null });
    const view = await mountAndWait(4_000);
    expect(polls()).toBe(0);
    // Joined on the chat page: the next page polls.
    joined = true;
    pathname = "/chat/";
    view.rerender(<ChatNotificationToasts userId="u1" />);
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    expect(screen.getByTestId("chat-toast").textContent).toContain("@dj");
    pathname = "/favorites/";
    view.rerender(<ChatNotificationToasts userId="u1" />);
    await act(() => vi.advanceTimersByTimeAsync(7_000));
    expect(screen.queryByTestId("chat-toast")).toBeNull();
    expect(rpc.mock.calls.filter(([name]) => name === "community_chat_username")).toHaveLength(3);
  });
});
