import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DesktopUpdateNotice } from "@/components/DesktopUpdateNotice";
import { RenderErrorPage } from "@/components/RenderErrorPage";
import { AppLanguageProvider, useAppLanguage } from "@/lib/i18n/language";
import { checkForAppUpdate, installAppUpdate } from "@/lib/updates";
import { noUpdate } from "../support/update_states.mjs";

const optional = { ...noUpdate, available: true, version: "0.2.0" };

let invoke: ReturnType<typeof vi.fn>;
beforeEach(() => {
  invoke = vi.fn(async () => optional);
  Object.defineProperty(window, "__GROOVESEEK__", {
    value: { invoke, listen: vi.fn(), unlisten: vi.fn() },
    configurable: true,
  });
});
afterEach(() => {
  delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
});

function LanguageSwitch() {
  const { language, setLanguage } = useAppLanguage();
  return (
    <button type="button" onClick={() => setLanguage(language === "en" ? "es" : "en")}>
      switch
    </button>
  );
}

describe("DesktopUpdateNotice", () => {
  it("a change of language checks again and brings a dismissed banner back", async () => {
    render(
      <AppLanguageProvider>
        <LanguageSwitch />
        <DesktopUpdateNotice />
      </AppLanguageProvider>,
    );
    await screen.findByText("Grooveseek 0.2.0 is ready");
    fireEvent.click(screen.getByText("Remind me later"));
    expect(screen.queryByText("Grooveseek 0.2.0 is ready")).toBeNull();
    fireEvent.click(screen.getByText("switch"));
    await screen.findByText("Grooveseek 0.2.0 ya está lista");
    expect(document.documentElement.lang).toBe("es");
    expect(localStorage.getItem("grooveseek.language")).toBe("es");
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "check_app_update")).toHaveLength(2);
  });

  it.each([
    ["optional", false],
    ["required", true],
  ])("after a successful %s install it says the update is installed and runs from the next start", async (_kind, required) => {
    invoke.mockImplementation(async (cmd: string) => (cmd === "check_app_update" ? { ...optional, required } : null));
    // An installation lasts until the restart: each case starts from fresh modules.
    vi.resetModules();
    const { DesktopUpdateNotice: Notice } = await import("@/components/DesktopUpdateNotice");
    const { AppLanguageProvider: Languages } = await import("@/lib/i18n/language");
    render(
      <Languages>
        <Notice />
      </Languages>,
    );
    fireEvent.click(await screen.findByRole("button", { name: required ? "Update now" : "Install" }));
    await screen.findByText("Grooveseek 0.2.0 is installed");
    expect(screen.getByText("The new version runs from the next start of the app.")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Windows|Preparing/);
    if (required) {
      // Still in front of the window, with nothing left to press.
      expect(document.querySelector(".update-overlay")).not.toBeNull();
      expect(screen.queryAllByRole("button")).toHaveLength(0);
    } else {
      // Out of the page's flow: the banner that pushed the page down is gone.
      expect(document.querySelector(".update-banner")).toBeNull();
      expect(document.querySelector(".update-installed")).not.toBeNull();
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      expect(screen.queryByText("Grooveseek 0.2.0 is installed")).toBeNull();
    }
    expect(invoke.mock.calls.filter(([cmd]) => cmd === "install_app_update")).toHaveLength(1);
  });

  it("drops an answer that arrives after a newer check started", async () => {
    let first: (value: unknown) => void = () => {};
    invoke.mockImplementationOnce(() => new Promise((resolve) => (first = resolve)));
    render(
      <AppLanguageProvider>
        <LanguageSwitch />
        <DesktopUpdateNotice />
      </AppLanguageProvider>,
    );
    await waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    invoke.mockImplementationOnce(async () => ({ ...optional, available: false }));
    fireEvent.click(screen.getByText("switch"));
    await waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    await act(async () => first(optional));
    expect(screen.queryByText(/ya está lista|is ready/)).toBeNull();
  });
});

describe("update operations", () => {
  it.each([
    ["a text", "Updater sin configurar", "Updater sin configurar"],
    ["nothing useful", { code: 3 }, "No se pudo comprobar si hay actualizaciones."],
  ])("a rejected check with %s fails with the right message", async (_case, rejection, message) => {
    invoke.mockRejectedValueOnce(rejection);
    await expect(checkForAppUpdate()).rejects.toThrow(message);
  });

  it("a rejected installation without a text falls back to its own sentence", async () => {
    invoke.mockRejectedValueOnce(undefined);
    await expect(installAppUpdate()).rejects.toThrow("No se pudo instalar la actualizacion.");
    expect(invoke).toHaveBeenCalledWith("install_app_update", undefined);
  });
});

describe("RenderErrorPage", () => {
  it("shows the message, the stack and the digest", () => {
    const error = Object.assign(new Error("card exploded"), { digest: "abc123" });
    error.stack = "Error: card exploded\n    at Card";
    render(<RenderErrorPage error={error} />);
    expect(screen.getByRole("alert").textContent).toBe(
      "RENDER ERROR:\n\ncard exploded\n\nError: card exploded\n    at Card\n\ndigest: abc123",
    );
  });
});
