// The browser tests' server must answer like the window layer's scheme handler.
import { mkdtemp, mkdir, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStaticServer } from "../support/static_server.mjs";

let dir: string;
let server: Awaited<ReturnType<typeof startStaticServer>>;

beforeAll(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), "grooveseek-static-"));
  await mkdir(path.join(dir, "search"));
  await writeFile(path.join(dir, "index.html"), "root");
  await writeFile(path.join(dir, "404.html"), "not found page");
  await writeFile(path.join(dir, "search", "index.html"), "search page");
  await writeFile(path.join(dir, "search", "index.txt"), "payload");
  server = await startStaticServer(dir);
});
afterAll(async () => {
  await server.close();
  await rm(dir, { recursive: true, force: true });
});

describe("static export server", () => {
  it.each([
    ["/", 200, "root", "text/html; charset=utf-8"],
    ["/search/", 200, "search page", "text/html; charset=utf-8"],
    ["/search/index.txt?_rsc=abc", 200, "payload", "text/plain; charset=utf-8"],
    ["/missing/", 404, "not found page", "text/html; charset=utf-8"],
    ["/search/../../etc/passwd", 404, "not found page", "text/html; charset=utf-8"],
  ])("GET %s answers %i", async (route, status, body, type) => {
    const res = await fetch(`${server.url}${route}`);
    expect(res.status).toBe(status);
    expect(await res.text()).toBe(body);
    expect(res.headers.get("content-type")).toBe(type);
  });

  it("answers HEAD with the headers and no body", async () => {
    const res = await fetch(`${server.url}/search/`, { method: "HEAD" });
    expect(res.status).toBe(200);
    expect(res.headers.get("content-length")).toBe(String("search page".length));
    expect(await res.text()).toBe("");
  });
});
