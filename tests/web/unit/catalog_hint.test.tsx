import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { languageStorageKey } from "@/lib/i18n/language";

afterEach(() => {
  window.localStorage.clear();
  delete (globalThis as { __GROOVESEEK_TEST_SERVICES__?: unknown }).__GROOVESEEK_TEST_SERVICES__;
  vi.unstubAllEnvs();
  vi.resetModules();
});

// The catalog server address is read once per loaded build, so each case loads the modules anew.
async function renderCatalogSection(server: string, language: string) {
  vi.resetModules();
  vi.stubEnv("NEXT_PUBLIC_CATALOG_SERVER_URL", "");
  if (server) (globalThis as { __GROOVESEEK_TEST_SERVICES__?: unknown }).__GROOVESEEK_TEST_SERVICES__ = { catalogServer: server };
  window.localStorage.setItem(languageStorageKey, language);
  const { CatalogSection } = await import("@/components/settings/CredentialsSections");
  const { AppLanguageProvider } = await import("@/lib/i18n/language");
  render(
    <AppLanguageProvider>
      <CatalogSection initial={{ value: "", stored: false }} />
    </AppLanguageProvider>,
  );
}

describe("catalog hint of the profile", () => {
  it.each([
    ["http://127.0.0.1:9", "en", "Connect your own PostgreSQL Discogs catalog or use the Grooveseek server."],
    ["", "en", "Connect your own PostgreSQL Discogs catalog."],
    ["http://127.0.0.1:9", "es", "Conecta tu propio catalogo PostgreSQL de Discogs o usa el servidor de Grooveseek."],
    ["", "es", "Conecta tu propio catalogo PostgreSQL de Discogs."],
  ])("server %j, %s: %j", async (server, language, hint) => {
    await renderCatalogSection(server, language);
    expect(await screen.findByText(hint)).toBeTruthy();
  });
});
