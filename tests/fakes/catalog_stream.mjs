// A stand-in for the catalog server's streaming search on 127.0.0.1.
//
//   const fake = await startCatalogStream(); ... await fake.close();
// (on a free port, or on `{ port }`).
// Tests steer it over HTTP: POST /__fake/script {status, body, blocks} sets the
// next answers (blocks are written one chunk each), GET /__fake/requests reads
// what was asked, POST /__fake/reset forgets both.

import { createServer } from "node:http";

const cors = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Headers": "Content-Type, Authorization",
  "Access-Control-Allow-Methods": "POST, OPTIONS",
};

const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
  });

export async function startCatalogStream({ port = 0 } = {}) {
  let next = { status: 200, blocks: [] };
  let requests = [];
  const json = (res, status, value) => {
    res.writeHead(status, { ...cors, "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = await readBody(req);
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    if (url.pathname === "/__fake/script") {
      next = { status: 200, blocks: [], ...JSON.parse(body || "{}") };
      return json(res, 200, {});
    }
    if (url.pathname === "/__fake/requests") return json(res, 200, requests);
    if (url.pathname === "/__fake/reset") {
      next = { status: 200, blocks: [] };
      requests = [];
      return json(res, 200, {});
    }
    if (url.pathname !== "/catalog/search/stream" || req.method !== "POST") return json(res, 404, { detail: "not found" });
    requests.push({ mode: url.searchParams.get("mode"), authorization: req.headers.authorization ?? null, body });
    const answer = next;
    if (answer.status !== 200) {
      res.writeHead(answer.status, { ...cors, "Content-Type": "application/json" });
      res.end(answer.body ?? "");
      return;
    }
    res.writeHead(200, { ...cors, "Content-Type": "text/event-stream" });
    for (const block of answer.blocks) {
      res.write(block);
      await new Promise((r) => setImmediate(r));
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Steers a running catalog stream fake. */
export function catalogStreamAdmin(url) {
  const call = async (method, route, body) => {
    const res = await fetch(`${url}/__fake/${route}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return res.json();
  };
  return {
    script: (answer) => call("POST", "script", answer),
    requests: () => call("GET", "requests"),
    reset: () => call("POST", "reset", {}),
  };
}

/** One stream block of an event and its payload. */
export const streamBlock = (event, payload) => `event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`;
