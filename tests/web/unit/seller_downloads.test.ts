// Seller download entries over time, and the figures the sellers page shows.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { createSellerDownloads, estimateSeconds, isSellerNotFound } from "@/lib/sellers/jobs";
import { formatEta } from "@/lib/sellers/pageValues";

afterEach(() => {
  vi.useRealTimers();
});

/** Downloads whose account client has no session: every job ends at its first step. */
function signedOut() {
  const client = { auth: { getSession: async () => ({ data: { session: null }, error: null }) } } as unknown as SupabaseClient;
  return createSellerDownloads({ client: async () => client, t: () => (key) => key, locale: () => "en-GB" });
}

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

describe("seller download entries", () => {
  it("end without a session, ignore a second start while one is in flight, and go 6 seconds after their own attempt ended", async () => {
    vi.useFakeTimers();
    const downloads = signedOut();
    const settled = vi.fn();
    downloads.startDownload({ userId: "u1", username: "bob", alreadySaved: false, onSettled: settled });
    downloads.startDownload({ userId: "u1", username: "bob", alreadySaved: true, onSettled: settled });
    expect(downloads.getSnapshot().downloads.get("bob")).toMatchObject({ mode: "saving", status: "running", message: "Guardando bob..." });
    await settle();
    expect(settled).toHaveBeenCalledTimes(1);
    expect(downloads.getSnapshot().downloads.get("bob")).toMatchObject({ status: "error", message: "La sesion ha caducado. Vuelve a iniciar sesion." });

    // A second attempt ends 3 seconds later: the first attempt's removal must leave it alone.
    await vi.advanceTimersByTimeAsync(3000);
    downloads.startDownload({ userId: "u1", username: "bob", alreadySaved: true });
    await settle();
    expect(downloads.getSnapshot().downloads.get("bob")).toMatchObject({ mode: "refreshing", status: "error" });
    await vi.advanceTimersByTimeAsync(3500);
    expect(downloads.getSnapshot().downloads.has("bob")).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(downloads.getSnapshot().downloads.has("bob")).toBe(false);
  });
});

describe("download figures", () => {
  it.each([
    [null, "Calculando..."],
    [0.4, "~1 s"],
    [59, "~59 s"],
    [60, "~1 min"],
    [3599, "~1 h 0 min"],
    [3700, "~1 h 2 min"],
  ])("an estimate of %s seconds reads %s", (seconds, text) => {
    expect(formatEta(seconds)).toBe(text);
  });

  it.each([
    // total, processedCount, processed this attempt, seconds, estimate
    [1000, 600, 0, 10, null],
    [1000, 700, 100, 50, 150],
    [1000, 1000, 400, 5, 0],
    [0, 100, 100, 5, null],
  ])("%s listings, %s processed (%s in this attempt, %s s): %s", (total, count, processed, seconds, eta) => {
    expect(estimateSeconds(total, count, processed, seconds)).toBe(eta);
  });

  it.each([
    ['No se encontro ningun vendedor con el nombre "x".', true],
    ["Seller no encontro", true],
    ["No seller found", true],
    ["No se pudo descargar la pagina 2 del vendedor: (403)", false],
  ])("%s is a seller not found: %s", (text, found) => {
    expect(isSellerNotFound(text)).toBe(found);
  });
});
