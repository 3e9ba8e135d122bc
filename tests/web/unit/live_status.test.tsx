// A run's status line: the visible text follows every change, what a screen
// reader is told changes at most every few seconds and at the end.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveStatus, announceEveryMs } from "@/components/LiveStatus";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const shown = () => document.querySelector("[data-status-line]")?.textContent;
const told = () => screen.getByRole("status").textContent;

describe("status line", () => {
  it("tells the first change at once, then the latest text once the wait is over, and the end at once", async () => {
    const view = render(<LiveStatus className="line" text="Idle" ended />);
    const show = (text: string, ended = false) => view.rerender(<LiveStatus className="line" text={text} ended={ended} />);
    expect(told()).toBe("Idle");

    show("Page 1");
    expect([shown(), told()]).toEqual(["Page 1", "Page 1"]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    show("Page 2");
    show("Page 3");
    expect([shown(), told()]).toEqual(["Page 3", "Page 1"]);
    await act(() => vi.advanceTimersByTimeAsync(announceEveryMs - 1001));
    expect(told()).toBe("Page 1");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(told()).toBe("Page 3");

    // Within the next wait the run ends: the end is told without waiting.
    await act(() => vi.advanceTimersByTimeAsync(500));
    show("Page 4");
    show("Done · 40 results.", true);
    expect(told()).toBe("Done · 40 results.");
    await act(() => vi.advanceTimersByTimeAsync(announceEveryMs));
    expect(told()).toBe("Done · 40 results.");
  });

  it("tells a change after a quiet spell at once", async () => {
    const view = render(<LiveStatus className="line" text="Idle" ended={false} />);
    view.rerender(<LiveStatus className="line" text="Connecting" ended={false} />);
    await act(() => vi.advanceTimersByTimeAsync(announceEveryMs + 1));
    view.rerender(<LiveStatus className="line" text="Page 1" ended={false} />);
    expect(told()).toBe("Page 1");
  });
});
