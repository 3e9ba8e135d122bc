import { describe, expect, it } from "vitest";
import { noUpdate } from "../support/update_states.mjs";
import { browserSuite } from "../support/suite.mjs";

const optional = { ...noUpdate, available: true, version: "0.2.0", notes: "<script>window.__owned=1</script>Faster search" };
const required = { ...optional, required: true, minimumVersion: null, diagnostic: "Tu version ya no esta soportada." };

// Each test opens its own page with its own native answers.
const { browser } = browserSuite({ freshPage: false });

async function openWith(handlers: Record<string, (args: unknown) => unknown>) {
  await browser.fresh(handlers);
  await browser.goto("/login/");
  await browser.page.getByRole("heading", { name: "Welcome back" }).waitFor();
}

describe("update notice", () => {
  it("shows nothing without a newer version, or when the check fails", async () => {
    await openWith({});
    await expect.poll(() => browser.native.callsOf("check_app_update").length).toBe(1);
    expect(await browser.page.locator(".update-banner, .update-overlay").count()).toBe(0);

    await openWith({
      check_app_update: () => {
        throw "Updater no configurado";
      },
    });
    await expect.poll(() => browser.native.callsOf("check_app_update").length).toBe(1);
    await browser.page.waitForTimeout(300);
    expect(await browser.page.locator(".update-banner, .update-overlay").count()).toBe(0);
  });

  it("an optional update shows a banner that can be put off until the next check", async () => {
    await openWith({ check_app_update: () => optional });
    const banner = browser.page.locator(".update-banner");
    await banner.waitFor();
    expect(await banner.textContent()).toContain("New version available");
    await banner.getByRole("heading", { name: "Grooveseek 0.2.0 is ready" }).waitFor();
    expect(await banner.textContent()).toContain("Installed 0.1.16 · Detected 0.2.0");
    expect(await banner.textContent()).not.toContain("Minimum required");
    expect(await banner.locator(".update-notes").textContent()).toBe(optional.notes);
    expect(await browser.page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    // The page around the banner stays usable.
    await browser.page.getByRole("tab", { name: "Create account" }).click();
    await browser.page.getByRole("heading", { name: "Create your profile" }).waitFor();

    await banner.getByRole("button", { name: "Remind me later" }).click();
    expect(await banner.count()).toBe(0);
    await browser.page.reload();
    await browser.page.locator(".update-banner").waitFor();
  });

  it("installing from the banner: busy while it runs, the error shown when it fails", async () => {
    let reject: (reason: unknown) => void = () => {};
    await openWith({
      check_app_update: () => optional,
      install_app_update: () => new Promise((_resolve, no) => (reject = no)),
    });
    const banner = browser.page.locator(".update-banner");
    await banner.getByRole("button", { name: "Install" }).click();
    const busy = banner.getByRole("button", { name: "Preparing..." });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    expect(await banner.getByRole("button", { name: "Remind me later" }).isDisabled()).toBe(true);
    reject(new Error("No hay ninguna actualizacion disponible ahora mismo."));
    await banner.getByText("No hay ninguna actualizacion disponible ahora mismo.").waitFor();
    expect(await banner.getByRole("button", { name: "Install" }).isEnabled()).toBe(true);
  });

  it("after a successful install a note says so, and the page sits where it sits without a notice", async () => {
    await openWith({});
    const heading = () => browser.page.getByRole("heading", { name: "Welcome back" });
    const plain = (await heading().boundingBox())!.y;
    // A page of its own, with the update to install.
    await openWith({ check_app_update: () => optional, install_app_update: () => null });
    const banner = browser.page.locator(".update-banner");
    await banner.getByRole("button", { name: "Install" }).click();
    const note = browser.page.locator(".update-installed");
    await note.getByText("Grooveseek 0.2.0 is installed").waitFor();
    expect(await note.textContent()).toContain("The new version runs from the next start of the app.");
    expect(await banner.count()).toBe(0);
    expect((await heading().boundingBox())!.y).toBe(plain);
    await note.getByRole("button", { name: "Close" }).click();
    expect(await note.count()).toBe(0);
  });

  it("a required update blocks the whole window and cannot be closed", async () => {
    await openWith({
      check_app_update: () => required,
      install_app_update: () => {
        throw "No hay ninguna actualizacion disponible ahora mismo.";
      },
    });
    const overlay = browser.page.locator(".update-overlay");
    await overlay.waitFor();
    const text = (await overlay.textContent()) ?? "";
    expect(text).toContain("Required update");
    expect(text).toContain("Install Grooveseek 0.2.0");
    expect(text).toContain("A new version has been released and this app cannot continue until it is installed.");
    expect(text).toContain("Installed 0.1.16 · Detected 0.2.0 · Minimum required -");
    expect(text).toContain("Tu version ya no esta soportada.");
    expect(await overlay.getByRole("button").allTextContents()).toEqual(["Update now"]);
    const covered = await browser.page.evaluate(() => {
      const tab = [...document.querySelectorAll("button")].find((b) => b.textContent === "Create account")!;
      const box = tab.getBoundingClientRect();
      return document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)?.closest(".update-overlay") !== null;
    });
    expect(covered).toBe(true);

    await overlay.getByRole("button", { name: "Update now" }).click();
    await overlay.getByText("No hay ninguna actualizacion disponible ahora mismo.").waitFor();
    expect(await overlay.getByRole("button", { name: "Update now" }).isEnabled()).toBe(true);
    expect(browser.native.callsOf("install_app_update")).toHaveLength(1);
  });

  it("a required update in progress keeps its busy button", async () => {
    await openWith({ check_app_update: () => required, install_app_update: () => new Promise(() => {}) });
    const overlay = browser.page.locator(".update-overlay");
    await overlay.getByRole("button", { name: "Update now" }).click();
    const busy = overlay.getByRole("button", { name: "Installing..." });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
  });
});
