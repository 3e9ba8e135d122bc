/**
 * The loopback services a test build's window names at document start
 * (`window.__GROOVESEEK_TEST_SERVICES__`, set only when a WebDriver drives
 * such a build); the shipped program never sets it, and the build's own
 * settings hold.
 */
export type TestServices = { accountService?: string; accountKey?: string; catalogServer?: string };

export function testServices(): TestServices {
  const named: unknown = (globalThis as { __GROOVESEEK_TEST_SERVICES__?: unknown }).__GROOVESEEK_TEST_SERVICES__;
  if (typeof named !== "object" || named === null) return {};
  const text = (key: keyof TestServices) => {
    const value = (named as Record<string, unknown>)[key];
    return typeof value === "string" && value !== "" ? value : undefined;
  };
  return { accountService: text("accountService"), accountKey: text("accountKey"), catalogServer: text("catalogServer") };
}
