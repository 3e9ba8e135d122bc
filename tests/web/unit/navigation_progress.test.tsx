import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { NavigationProgressBar } from "@/components/NavigationProgressBar";
import { navigationStartEvent } from "@/lib/routes";

vi.mock("next/navigation", () => ({
  usePathname: () => "/login/",
  useSearchParams: () => new URLSearchParams(),
}));

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("navigation progress bar", () => {
  // A window in the background runs its animation frames late, after the hide timer.
  it.each([
    ["the frame runs before the hide timer", ["frame", "timer"]],
    ["the frame runs after the hide timer", ["timer", "frame"]],
  ])("hides when %s", async (_name, order) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const frames = new Map<number, FrameRequestCallback>();
    let next = 1;
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      frames.set(next, callback);
      return next++;
    });
    vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
    const { container } = render(<NavigationProgressBar />);
    const bar = container.querySelector(".navigation-progress")!;
    expect(bar.getAttribute("data-state")).toBe("idle");

    act(() => {
      window.dispatchEvent(new CustomEvent(navigationStartEvent));
    });
    expect(bar.getAttribute("data-state")).toBe("started");
    let hidden = false;
    for (const step of order) {
      act(() => {
        if (step === "timer") vi.advanceTimersByTime(260);
        else for (const [id, callback] of [...frames]) {
          frames.delete(id);
          callback(0);
        }
      });
      hidden ||= step === "timer";
      // The frame grows the bar while it shows; once hidden it stays hidden.
      expect(bar.getAttribute("data-state")).toBe(hidden ? "idle" : "growing");
    }
    expect(bar.getAttribute("data-state")).toBe("idle");
    expect((bar as HTMLElement).style.opacity).toBe("0");
  });
});
