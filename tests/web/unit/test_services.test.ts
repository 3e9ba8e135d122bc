// A test build's window names its loopback services to the pages; anything
// else than text is ignored and the build's own settings hold.
import { afterEach, describe, expect, it, vi } from "vitest";
import { accountSettings } from "@/lib/account/auth";
import { testServices } from "@/lib/testServices";

const slot = "__GROOVESEEK_TEST_SERVICES__";

afterEach(() => {
  delete (globalThis as Record<string, unknown>)[slot];
  vi.unstubAllEnvs();
});

describe("testServices", () => {
  it.each([
    ["none", undefined, {}],
    ["not an object", "http://127.0.0.1:1", {}],
    ["null", null, {}],
    [
      "only text values",
      { accountService: "http://127.0.0.1:54321", accountKey: 7, catalogServer: "" },
      { accountService: "http://127.0.0.1:54321" },
    ],
  ])("%s", (_, named, expected) => {
    (globalThis as Record<string, unknown>)[slot] = named;
    expect(JSON.parse(JSON.stringify(testServices()))).toEqual(expected);
  });

  it("wins over the build's account settings, one by one", () => {
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_URL", "https://auth.example.test");
    vi.stubEnv("NEXT_PUBLIC_SUPABASE_ANON_KEY", "built-key");
    expect(accountSettings()).toEqual({ url: "https://auth.example.test", key: "built-key" });
    (globalThis as Record<string, unknown>)[slot] = { accountService: "http://127.0.0.1:54321" };
    expect(accountSettings()).toEqual({ url: "http://127.0.0.1:54321", key: "built-key" });
    (globalThis as Record<string, unknown>)[slot] = { accountService: "http://127.0.0.1:54321", accountKey: "test-anon-key" };
    expect(accountSettings()).toEqual({ url: "http://127.0.0.1:54321", key: "test-anon-key" });
  });
});
