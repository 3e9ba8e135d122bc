// The CSV writer, byte for byte, and the export file names.
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildCsv, csvCell, csvFileName, saveCsvToDownloads, sellerCsvFileName, sellerFileNamePart } from "@/lib/csv";
import type { GrooveseekNative } from "@/lib/native";

afterEach(() => {
  delete (window as { __GROOVESEEK__?: unknown }).__GROOVESEEK__;
});

describe("CSV writer", () => {
  it.each([
    [null, '""'],
    [undefined, '""'],
    ["", '""'],
    ['Say "hi"', '"Say ""hi"""'],
    ["a,b\r\nc", '"a,b\r\nc"'],
    [true, '"true"'],
    [false, '"false"'],
    [0, '"0"'],
    [12.5, '"12.5"'],
    [-3, '"-3"'],
  ])("writes %j as %j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it("joins cells with commas and rows with CR LF, nothing after the last row, with or without a byte-order mark", () => {
    const rows = [
      ["Night Drive", 1994, null],
      ['"Q"', true, "x | y"],
    ];
    const plain = buildCsv(["title", "year", "tags"], rows);
    expect(plain).toBe('"title","year","tags"\r\n"Night Drive","1994",""\r\n"""Q""","true","x | y"');
    const marked = buildCsv(["title", "year", "tags"], rows, { byteOrderMark: true });
    expect([...new TextEncoder().encode(marked).slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    expect(marked.slice(1)).toBe(plain);
    expect(buildCsv(["a"], [])).toBe('"a"');
  });

  it("names files after the kind and the UTC time", () => {
    const at = new Date(Date.UTC(2026, 11, 16, 9, 5, 7, 42));
    expect(csvFileName("bandcamp-after-exclusion", at)).toBe("grooveseek-bandcamp-after-exclusion-2026-12-16T09-05-07-042Z.csv");
    expect(csvFileName("discogs-live", at)).toBe("grooveseek-discogs-live-2026-12-16T09-05-07-042Z.csv");
    expect(sellerCsvFileName("  vinyl shop/../€x  ", at)).toBe("grooveseek-seller-vinyl-shop-..-x-2026-12-16T09-05-07-042Z.csv");
  });

  it.each([
    ["shop_1.de-x", "shop_1.de-x"],
    [" a  b ", "a-b"],
    ["ñandú", "-and-"],
    ["   ", "seller"],
    ["", "seller"],
    ["€", "-"],
  ])("the seller %j is %j in a file name", (seller, part) => {
    expect(sellerFileNamePart(seller)).toBe(part);
  });

  it("saves through the native command and answers the written path", async () => {
    const native: GrooveseekNative = {
      invoke: vi.fn(async () => "/home/ana/Downloads/x.csv"),
      listen: vi.fn(async () => 1),
      unlisten: vi.fn(async () => undefined),
    };
    Object.defineProperty(window, "__GROOVESEEK__", { value: native, configurable: true });
    await expect(saveCsvToDownloads("\uFEFF\"a\"", "x.csv")).resolves.toBe("/home/ana/Downloads/x.csv");
    expect(native.invoke).toHaveBeenCalledWith("save_csv_to_downloads", { content: "\uFEFF\"a\"", filename: "x.csv" });
  });
});

describe("a failed save in the page's words", () => {
  it.each([
    ["en", "No se pudo crear la carpeta de descargas /home/ana/Downloads: Not a directory (os error 20)", "Could not save the CSV in /home/ana/Downloads: it is not a folder."],
    ["en", "Permission denied (os error 13)", "Could not save the CSV in the Downloads folder: there is no permission to write there."],
    ["en", "No space left on device (os error 28)", "Could not save the CSV in the Downloads folder: the disk is full."],
    ["en", "Is a directory (os error 21)", "Could not save the CSV in the Downloads folder: it is not a folder."],
    ["en", "Something else (os error 5)", "Could not save the CSV in the Downloads folder: the system did not allow writing the file."],
    ["en", new Error("unknown path"), "Could not save the CSV in the Downloads folder: the system did not allow writing the file."],
    ["es", "No such file or directory (os error 2)", "No se pudo guardar el CSV en la carpeta Descargas: la carpeta no existe."],
  ] as const)("%s: %j", async (language, failure, shown) => {
    const { csvFailureText } = await import("@/lib/csvFailure");
    const { translate } = await import("@/lib/i18n/translate");
    expect(csvFailureText(failure, (key, params) => translate(language, key, params))).toBe(shown);
  });
});
