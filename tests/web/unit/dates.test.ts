// Dates as the pages show them.
import { describe, expect, it } from "vitest";
import { formatDateTime, formatDay } from "@/lib/dates";

describe("page dates", () => {
  it.each([null, undefined, "", "not a date", "2026-13-45T00:00:00Z"])("%s shows -", (value) => {
    expect(formatDateTime(value, "es-ES")).toBe("-");
    expect(formatDay(value, "en-GB")).toBe("-");
  });

  it("writes a valid date in the locale's form", () => {
    const at = "2026-02-03T10:00:00.000Z";
    expect(formatDateTime(at, "es-ES")).toBe(new Date(at).toLocaleString("es-ES"));
    expect(formatDay(at, "en-GB")).toMatch(/^0[23]\/02\/2026$/);
  });
});
