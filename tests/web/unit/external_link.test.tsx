// Outside links open web addresses only.
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ExternalLink } from "@/components/ExternalLink";
import type { GrooveseekNative } from "@/lib/native";

afterEach(() => {
  delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
});

function installNative() {
  const native: GrooveseekNative = {
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => 1),
    unlisten: vi.fn(async () => undefined),
  };
  Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
  return native;
}

describe("external link", () => {
  it("opens a web address through the opener", () => {
    const native = installNative();
    render(<ExternalLink href="https://grooveseek.app/terminos">terms</ExternalLink>);
    const link = screen.getByText("terms");
    expect(link.getAttribute("href")).toBe("https://grooveseek.app/terminos");
    fireEvent.click(link);
    expect(native.invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "https://grooveseek.app/terminos" });
  });

  it.each(["javascript:alert(1)", "file:///etc/passwd", "mailto:a@b.c", ""])("is no link for %j", (href) => {
    const native = installNative();
    render(<ExternalLink href={href}>x</ExternalLink>);
    const link = screen.getByText("x");
    expect(link.hasAttribute("href")).toBe(false);
    fireEvent.click(link);
    expect(native.invoke).not.toHaveBeenCalled();
  });
});
