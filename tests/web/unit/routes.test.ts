import { describe, expect, it, vi } from "vitest";
import { appPathOrNull, appRoutes, navigateTo, navigationStartEvent, normalizeRoute } from "@/lib/routes";

describe("normalizeRoute", () => {
  it.each([
    ["/search?x=1#top", "/search/?x=1#top"],
    ["/", "/"],
    ["search", "search"],
    ["/search/", "/search/"],
    ["/favorites", "/favorites/"],
    ["/a#frag?not-a-query", "/a/#frag?not-a-query"],
    ["/?q=1", "/?q=1"],
    ["/chat?", "/chat/?"],
  ])("%s gives %s", (input, output) => {
    expect(normalizeRoute(input)).toBe(output);
  });
});

describe("appPathOrNull keeps sign-in targets inside the application", () => {
  it.each([
    ["/favorites", "/favorites/"],
    ["/search/?q=1", "/search/?q=1"],
    ["//evil.example/x", null],
    ["/\\evil.example", null],
    ["/\t/evil.example", null],
    ["https://evil.example/", null],
    ["javascript:alert(1)", null],
    ["favorites", null],
    ["", null],
    [null, null],
  ])("%j gives %j", (input, output) => {
    expect(appPathOrNull(input)).toBe(output);
  });
});

describe("navigateTo", () => {
  it("announces the navigation, then moves the router with the normalized path", () => {
    const order: string[] = [];
    const router = { push: vi.fn((p: string) => order.push(`push ${p}`)), replace: vi.fn((p: string) => order.push(`replace ${p}`)) };
    const onStart = (e: Event) => order.push(`event ${(e as CustomEvent).detail ?? "none"}`);
    window.addEventListener(navigationStartEvent, onStart);
    navigateTo(router, "/favorites?x=1");
    navigateTo(router, appRoutes.home, "replace");
    window.removeEventListener(navigationStartEvent, onStart);
    expect(order).toEqual(["event none", "push /favorites/?x=1", "event none", "replace /"]);
  });

  it("runs the move inside a view transition when the document offers one", () => {
    const router = { push: vi.fn(), replace: vi.fn() };
    const doc = document as Document & { startViewTransition?: (cb: () => void) => void };
    let inside = false;
    doc.startViewTransition = (cb) => {
      inside = true;
      cb();
      inside = false;
    };
    router.push.mockImplementation(() => expect(inside).toBe(true));
    navigateTo(router, "/search");
    delete doc.startViewTransition;
    expect(router.push).toHaveBeenCalledWith("/search/");
  });

  it("a transition skipped by the next navigation leaves no unhandled rejection", async () => {
    const router = { push: vi.fn(), replace: vi.fn() };
    const doc = document as Document & { startViewTransition?: (cb: () => void) => unknown };
    const skipped = () => Promise.reject(new DOMException("Transition was skipped", "AbortError"));
    doc.startViewTransition = (cb) => {
      cb();
      return { ready: skipped(), finished: Promise.resolve(), updateCallbackDone: Promise.resolve() };
    };
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      navigateTo(router, "/search");
      navigateTo(router, "/sellers");
      await new Promise((resolve) => setTimeout(resolve, 20));
    } finally {
      process.off("unhandledRejection", unhandled);
      delete doc.startViewTransition;
    }
    expect(unhandled).not.toHaveBeenCalled();
    expect(router.push).toHaveBeenCalledTimes(2);
  });

  it("moves without a transition when asked not to animate", () => {
    const router = { push: vi.fn(), replace: vi.fn() };
    const doc = document as Document & { startViewTransition?: (cb: () => void) => unknown };
    const transition = vi.fn();
    doc.startViewTransition = transition;
    const started = vi.fn();
    window.addEventListener(navigationStartEvent, started);
    try {
      navigateTo(router, "/login", "replace", { animate: false });
    } finally {
      window.removeEventListener(navigationStartEvent, started);
      delete doc.startViewTransition;
    }
    expect(transition).not.toHaveBeenCalled();
    expect(started).toHaveBeenCalledTimes(1);
    expect(router.replace).toHaveBeenCalledWith("/login/");
  });
});
