import { describe, expect, it } from "vitest";
import { translate } from "@/lib/i18n/translate";
import { expectAccessible } from "../support/axe.mjs";
import { signIn } from "../support/browser.mjs";
import { browserSuite } from "../support/suite.mjs";
import { noUpdate } from "../support/update_states.mjs";

const { fake, browser } = browserSuite();
const en = (key: string) => translate("en", key);
const accepted = { terms_accepted_at: "2026-01-01T00:00:00.000Z" };
const optional = { ...noUpdate, available: true, version: "0.2.0", notes: "Notas <b>nuevas</b>" };

const filters = (extra: Record<string, unknown> = {}) => ({
  genres: ["Electronic"],
  styles: [],
  sin_anyo: false,
  year_start: 1990,
  year_end: 1999,
  precio_minimo: 0,
  precio_maximo: 0,
  youtube_status: "Todos",
  ...extra,
});

interface Options {
  profile?: Record<string, unknown>;
  handlers?: Record<string, (args: Record<string, unknown>) => unknown>;
  before?: (userId: string) => Promise<void>;
}

/** Signs in with stored credentials answered by the native fake, then opens the settings page. */
async function openSettings({ profile = {}, handlers = {}, before }: Options = {}) {
  const stored = { token: "", dsn: "" };
  await browser.fresh({
    check_app_update: () => noUpdate,
    load_discogs_token: () => stored.token,
    save_discogs_token: ({ token }: { token: string }) => {
      stored.token = token.trim();
    },
    delete_discogs_token: () => {
      stored.token = "";
    },
    load_catalog_dsn: () => stored.dsn,
    save_catalog_dsn: ({ dsn }: { dsn: string }) => {
      stored.dsn = dsn.trim();
    },
    delete_catalog_dsn: () => {
      stored.dsn = "";
    },
    ...handlers,
  });
  const user = await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { ...accepted, full_name: "Ana", ...profile } });
  await before?.(user.id);
  await signInToSettings();
  return { user, stored, page: browser.page };
}

/** Signs in, then walks to the settings page through the sidebar. */
async function signInToSettings() {
  await signIn(browser, { email: "ana@example.com", password: "secret-1" });
  await browser.page.waitForURL("**/search/");
  await browser.page.getByRole("button", { name: en("nav.profile"), exact: true }).click();
  await browser.page.getByRole("heading", { name: en("settings.desktopUpdates") }).waitFor();
}

const section = (name: string) => browser.page.locator("section", { has: browser.page.getByRole("heading", { name, exact: true }) });

describe("settings page", () => {
  it("shows the page when the profile cannot be read, with the session's e-mail", async () => {
    await browser.fresh();
    await fake.addUser({ email: "ana@example.com", password: "secret-1", profile: { ...accepted, full_name: "Ana" } });
    await fake.fail({ path: "/rest/v1/profiles", method: "GET", query: { select: "full_name,email,avatar_url,preferred_language,is_admin" }, status: 500 });
    await signInToSettings();
    expect(await browser.page.locator('input[type="email"]').inputValue()).toBe("ana@example.com");
    expect(await browser.page.getByPlaceholder(en("settings.visibleName")).inputValue()).toBe("");
  });

  it("lists the history with its tiles, folds more than three rows and reuses a search's filters", async () => {
    const { page } = await openSettings({
      before: async (userId) => {
        await fake.insertRows("user_searches", [
          { user_id: userId, summary: "one", filters: filters({ sin_anyo: true }), status: "completed", result_count: 7, created_at: "2026-03-04T10:00:00.000Z" },
          { user_id: userId, summary: "two", filters: filters({ precio_minimo: 5, precio_maximo: 0 }), status: "aborted", created_at: "2026-03-03T10:00:00.000Z" },
          { user_id: userId, summary: "three", filters: filters({ precio_minimo: 5, precio_maximo: 20 }), status: "failed", created_at: "2026-03-02T10:00:00.000Z" },
          { user_id: userId, summary: "four", filters: filters(), status: "running", created_at: "2026-03-01T10:00:00.000Z" },
        ]);
      },
    });
    const history = page.locator("details.history");
    expect(await history.getAttribute("open")).toBeNull();
    await history.locator("summary").click();
    const cards = page.getByTestId("history-card");
    expect(await cards.locator("h3").allTextContents()).toEqual(["one", "two", "three", "four"]);
    expect(await cards.nth(0).textContent()).toContain(en("settings.noYear"));
    expect(await cards.nth(0).textContent()).toContain(`${en("settings.status")}: ${en("settings.completed")}`);
    expect(await cards.nth(1).textContent()).toContain("5€+");
    expect(await cards.nth(1).textContent()).toContain(en("settings.stopped"));
    expect(await cards.nth(2).textContent()).toContain("5€-20€");
    expect(await cards.nth(3).locator(".hint").first().textContent()).toBe(new Date("2026-03-01T10:00:00.000Z").toLocaleString("es-ES"));
    expect(await cards.nth(3).textContent()).toContain("1990-1999");

    await cards.nth(3).getByRole("button", { name: en("settings.deleteSearch") }).click();
    await expect.poll(() => cards.count()).toBe(3);
    expect((await fake.rows("user_searches")).map((r: { summary: string }) => r.summary)).toEqual(["one", "two", "three"]);

    await cards.nth(1).getByRole("button", { name: en("settings.reuseSearch") }).click();
    await page.waitForURL("**/search/**");
    const reused = new URL(page.url());
    expect(JSON.parse(reused.searchParams.get("savedFilters") ?? "")).toEqual(filters({ precio_minimo: 5, precio_maximo: 0 }));
  });

  it("opens a history of three rows, and says when the history cannot be read", async () => {
    const { page } = await openSettings({
      before: async (userId) => {
        await fake.insertRows(
          "user_searches",
          ["a", "b", "c"].map((summary) => ({ user_id: userId, summary, filters: filters(), status: "completed" })),
        );
      },
    });
    expect(await page.locator("details.history").getAttribute("open")).not.toBeNull();
    expect(await section(en("settings.savedSearches")).locator(".tile-value").first().textContent()).toBe("3");

    await fake.fail({ path: "/rest/v1/user_searches", method: "GET", status: 500 });
    await page.reload();
    await page.getByText(en("settings.historyLoadError")).waitFor();
    expect(await page.getByText(en("settings.noSearchesTitle")).count()).toBe(0);
  });

  it("uploads an avatar of at most 2 MiB after the rights box is ticked, and refuses other files without sending them", async () => {
    const { user, page } = await openSettings();
    const chooser = page.getByLabel(en("settings.change"));
    expect(await chooser.isDisabled()).toBe(true);
    await page.getByLabel(en("settings.avatarRights")).check();
    const file = (name: string, mimeType: string, size: number) => ({ name, mimeType, buffer: Buffer.alloc(size, 7) });
    const requirements = page.getByText(en("settings.avatarRequirements"), { exact: true }).and(page.locator(".notice"));

    for (const refused of [file("big.png", "image/png", 2_097_153), file("anim.gif", "image/gif", 100), file("empty.png", "image/png", 0)]) {
      await chooser.setInputFiles(refused);
      await requirements.waitFor();
      await page.getByLabel(en("settings.avatarRights")).check();
    }
    expect(await fake.objects()).toEqual([]);
    expect((await fake.requests()).filter((r: { path: string }) => r.path.startsWith("/storage/"))).toEqual([]);

    await chooser.setInputFiles(file("me.png", "image/png", 2_097_152));
    await page.getByText("Profile picture updated.").waitFor();
    const objects = await fake.objects();
    expect(objects).toHaveLength(1);
    expect(objects[0]).toMatchObject({ bucket: "avatars", owner: user.id, contentType: "image/png", size: 2_097_152 });
    expect(objects[0].name).toMatch(new RegExp(`^${user.id}/avatar_\\d+\\.png$`));
    const row = (await fake.rows("profiles")).find((r: { id: string }) => r.id === user.id);
    expect(row.avatar_url).toBe(`${fake.url}/storage/v1/object/public/avatars/${objects[0].name}`);
    expect(await page.locator("img.avatar-image").getAttribute("src")).toBe(row.avatar_url);
    expect(await page.getByLabel(en("settings.avatarRights")).isChecked()).toBe(false);
    expect(await chooser.isDisabled()).toBe(true);
  });

  it("saves and deletes the token and the connection string through their commands", async () => {
    const { stored, page } = await openSettings();
    const token = section(en("settings.discogsKey"));
    const remove = token.getByRole("button", { name: en("settings.delete") });
    expect(await remove.isDisabled()).toBe(true);

    await token.getByLabel(en("settings.discogsTokenLabel")).fill("   ");
    await token.getByRole("button", { name: en("settings.saveToken") }).click();
    await token.getByText("Token saved in the secure keyring.").waitFor();
    expect(await remove.isDisabled()).toBe(true);
    expect(browser.native.callsOf("save_discogs_token").at(-1)?.args).toMatchObject({ token: "   " });

    await token.getByLabel(en("settings.discogsTokenLabel")).fill("abc123");
    await token.getByRole("button", { name: en("settings.saveToken") }).click();
    await expect.poll(() => remove.isEnabled()).toBe(true);
    expect(stored.token).toBe("abc123");
    await remove.click();
    await token.getByText("Token deleted from the system.").waitFor();
    expect(await token.getByLabel(en("settings.discogsTokenLabel")).inputValue()).toBe("");

    browser.native.handle("save_discogs_token", () => {
      throw "Couldn't access platform secure storage: locked";
    });
    await token.getByRole("button", { name: en("settings.saveToken") }).click();
    await token.getByText("Couldn't access platform secure storage: locked").waitFor();

    const catalog = section(en("settings.catalog"));
    expect(await catalog.textContent()).toContain(`${en("settings.localStatus")}: ${en("settings.pending")}`);
    await catalog.getByLabel(en("settings.localDsn")).fill("postgresql://me@localhost:5432/discogs_catalog");
    await catalog.getByRole("button", { name: en("settings.saveLocalConnection") }).click();
    await catalog.getByText("Local catalog connection saved in the secure keyring.").waitFor();
    expect(await catalog.textContent()).toContain(`${en("settings.localStatus")}: ${en("settings.configured")}`);
    await catalog.getByRole("button", { name: en("settings.delete") }).click();
    await catalog.getByText("Local catalog connection deleted from the system.").waitFor();
    expect(stored.dsn).toBe("");

    browser.native.handle("delete_catalog_dsn", () => {
      throw { code: 1 };
    });
    await catalog.getByLabel(en("settings.localDsn")).fill("x");
    await catalog.getByRole("button", { name: en("settings.saveLocalConnection") }).click();
    await catalog.getByText("Local catalog connection saved in the secure keyring.").waitFor();
    await catalog.getByRole("button", { name: en("settings.delete") }).click();
    // The wrapper's own sentence stands in for a rejection without a text.
    await catalog.getByText("Could not delete the local catalog connection.").waitFor();
    expect(page.url()).toContain("/settings/");
  });

  it("checks the password rules before any request", async () => {
    const { page } = await openSettings();
    const security = page.locator("form", { has: page.getByRole("heading", { name: en("settings.security") }) });
    const submit = security.getByRole("button", { name: en("settings.updatePassword") });
    await security.getByLabel(en("settings.newPassword"), { exact: true }).fill("12345");
    await security.getByLabel(en("settings.confirmNewPassword")).fill("12345");
    await submit.click();
    await page.getByText("The password must be at least 6 characters long.").waitFor();
    await security.getByLabel(en("settings.newPassword"), { exact: true }).fill("123456");
    await security.getByLabel(en("settings.confirmNewPassword")).fill("654321");
    await submit.click();
    await page.getByText("The passwords do not match.").waitFor();
    expect((await fake.requests()).filter((r: { method: string; path: string }) => r.method === "PUT" && r.path === "/auth/v1/user")).toEqual([]);

    await security.getByLabel(en("settings.confirmNewPassword")).fill("123456");
    await submit.click();
    await page.getByText(en("settings.passwordUpdated")).waitFor();
    expect(await security.getByLabel(en("settings.newPassword"), { exact: true }).inputValue()).toBe("");
  });

  it("saves the name and the language to the profile", async () => {
    const { user, page } = await openSettings();
    await page.getByPlaceholder(en("settings.visibleName")).fill("  Ana María ");
    await page.getByRole("button", { name: en("settings.saveProfile") }).click();
    await page.getByText("Profile updated.").waitFor();
    await page.getByRole("combobox", { name: en("settings.language") }).selectOption("es");
    // The interface switches at once, before the choice is saved.
    await page.getByRole("heading", { name: translate("es", "settings.desktopUpdates") }).waitFor();
    await page.getByRole("button", { name: translate("es", "settings.language"), exact: true }).click();
    await page.getByText(translate("es", "settings.languageSaved")).waitFor();
    const row = (await fake.rows("profiles")).find((r: { id: string }) => r.id === user.id);
    expect(row).toMatchObject({ full_name: "Ana María", preferred_language: "es", email: "ana@example.com" });
  });

  it("keeps install off until a check in this visit reports an update, and one install serves the notice and the page", async () => {
    let finish: () => void = () => {};
    const { page } = await openSettings({
      handlers: {
        check_app_update: () => optional,
        install_app_update: () => new Promise<void>((resolve) => (finish = resolve)),
      },
    });
    const banner = page.locator(".update-banner");
    await banner.waitFor();
    const updates = section(en("settings.desktopUpdates"));
    const install = updates.getByRole("button", { name: en("settings.installUpdate") });
    expect(await install.isDisabled()).toBe(true);
    expect(await updates.locator(".tile-value").first().textContent()).toBe("-");
    await updates.getByRole("button", { name: en("settings.checkUpdates") }).click();
    await updates.getByText("A new version is available: 0.2.0.").waitFor();
    expect(await updates.textContent()).toContain("You can install version 0.2.0 from this screen whenever you like.");
    expect(await updates.locator(".update-notes").textContent()).toBe("Notas <b>nuevas</b>");

    await install.click();
    await updates.getByRole("button", { name: en("settings.installingUpdate") }).waitFor();
    expect(await banner.getByRole("button", { name: en("updates.preparing") }).isDisabled()).toBe(true);
    expect(await updates.getByRole("button", { name: en("settings.checkUpdates") }).isDisabled()).toBe(true);
    finish();
    await updates.getByText("Grooveseek 0.2.0 is installed and runs from the next start of the app.").waitFor();
    expect(await updates.textContent()).toContain(en("updates.installedDescription"));
    expect(await page.locator("body").textContent()).not.toContain("Windows");
    // Installed: nothing starts a second one until the application restarts; the
    // banner gives way to a note out of the page's flow.
    expect(await updates.getByRole("button", { name: en("settings.installUpdate") }).isDisabled()).toBe(true);
    expect(await banner.count()).toBe(0);
    const note = page.locator(".update-installed");
    expect(await note.getByRole("button").allTextContents()).toEqual([en("updates.close")]);
    expect(browser.native.callsOf("install_app_update")).toHaveLength(1);
  });

  // Installed from the notice, an update runs from the next start: for the rest of the run the page shows the
  // running and the installed version, a check offers it no more, and no notice comes back after a reload.
  for (const language of ["en", "es"] as const) {
    it(`after an install from the notice nothing offers that version again (${language})`, async () => {
      const said = "Grooveseek 0.2.0 ya esta instalada y se usara desde el proximo inicio de la app.";
      const installedState = { ...noUpdate, version: "0.2.0", notes: optional.notes, message: said, installedVersion: "0.2.0" };
      let installed = false;
      const { page } = await openSettings({
        handlers: {
          check_app_update: () => (installed ? installedState : optional),
          install_app_update: () => {
            if (installed) throw said;
            installed = true;
            return null;
          },
        },
      });
      const t = (key: string, params?: Record<string, string>) => translate(language, key, params);
      // The interface switches at once, and the notice checks again in that language.
      await page.getByRole("combobox", { name: en("settings.language") }).selectOption(language);
      const updates = section(t("settings.desktopUpdates"));
      await updates.waitFor();
      const tiles = () => updates.locator(".tile-value").allTextContents();
      const shown = ["0.1.16", "0.2.0", "0.2.0", "-", t("settings.installedNextStart")];
      await page.locator(".update-banner").getByRole("button", { name: t("updates.install") }).click();
      await page.locator(".update-installed").getByText(t("updates.installedTitle", { version: "0.2.0" })).waitFor();
      expect(await tiles()).toEqual(shown);

      await updates.getByRole("button", { name: t("settings.checkUpdates") }).click();
      await updates.getByText(t("settings.updateInstalled", { version: "0.2.0" })).waitFor();
      expect(await tiles()).toEqual(shown);
      expect(await updates.getByRole("button", { name: t("settings.installUpdate") }).isDisabled()).toBe(true);
      expect(await page.locator("body").textContent()).not.toContain(said);

      const checks = browser.native.callsOf("check_app_update").length;
      await page.reload();
      await updates.waitFor();
      await expect.poll(() => browser.native.callsOf("check_app_update").length).toBeGreaterThan(checks);
      await expect.poll(tiles).toEqual(shown);
      expect(await page.locator(".update-banner, .update-overlay, .update-installed").count()).toBe(0);
      expect(await updates.getByRole("button", { name: t("settings.installUpdate") }).isDisabled()).toBe(true);
      expect(browser.native.callsOf("install_app_update")).toHaveLength(1);
    });
  }

  it("reports a build without a newer version, and a failed check", async () => {
    let fail = false;
    await openSettings({
      handlers: {
        check_app_update: () => {
          if (fail) throw { code: 2 };
          return noUpdate;
        },
      },
    });
    const updates = section(en("settings.desktopUpdates"));
    await updates.getByRole("button", { name: en("settings.checkUpdates") }).click();
    await updates.getByText("You already have the latest version available.").waitFor();
    expect(await updates.getByRole("button", { name: en("settings.installUpdate") }).isDisabled()).toBe(true);
    expect(await updates.locator(".tile-value").first().textContent()).toBe("0.1.16");
    fail = true;
    await updates.getByRole("button", { name: en("settings.checkUpdates") }).click();
    await updates.getByText("Could not check for updates.").waitFor();
  });

  it("lets an administrator switch the enrichment off where no setting was stored", async () => {
    const { page } = await openSettings({ profile: { is_admin: true } });
    const toggle = page.getByRole("switch", { name: en("settings.trustedRatersEnrichment") });
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("false");
    expect(await page.getByText(`${en("settings.currentStatus")}: ${en("settings.disabled")}`).count()).toBe(1);
    expect(await fake.rows("app_settings")).toEqual([{ key: "trusted_raters_enrichment_enabled", value: "false", updated_at: expect.any(String) }]);

    await fake.fail({ path: "/rest/v1/app_settings", method: "POST", status: 403, body: { code: "42501", message: "denied" } });
    await toggle.click();
    await page.getByText(en("settings.enrichmentError")).waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
  });

  it("hides the administrators' block from everybody else", async () => {
    const { page } = await openSettings();
    expect(await page.getByRole("switch").count()).toBe(0);
  });

  it("passes the accessibility check with every section shown", async () => {
    const { page } = await openSettings({
      profile: { is_admin: true },
      handlers: { check_app_update: () => optional },
      before: async (userId) => {
        await fake.insertRows("user_searches", [{ user_id: userId, summary: "one", filters: filters(), status: "completed", result_count: 3 }]);
      },
    });
    await section(en("settings.desktopUpdates")).getByRole("button", { name: en("settings.checkUpdates") }).click();
    await page.locator(".update-box").waitFor();
    await page.getByLabel(en("settings.avatarRights")).check();
    await expectAccessible(page, "settings");
  });
});
