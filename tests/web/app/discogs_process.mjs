// The loopback Discogs fake as a child process (tests/fakes/discogs_fake_server):
// answers { base, paths } once it listens; `paths` grows with every request.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export async function startDiscogsFake(server, port, hits = 20) {
  const paths = [];
  const child = spawn(server, [String(port), String(hits)], { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => child.kill("SIGTERM"));
  const lines = createInterface({ input: child.stdout });
  const base = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the Discogs fake ended: ${code}`)));
    lines.on("line", (line) => {
      if (line.startsWith("ready ")) resolve(line.slice(6));
      else paths.push(line);
    });
  });
  return { base, paths };
}

/** Stores the user's Discogs token in the keyring, where the native searches read it. */
export async function storeDiscogsToken(userId, token) {
  const store = spawn(
    "secret-tool",
    ["store", "--label=discogs-grooveseek", "service", "discogs-grooveseek", "account", `discogs-token:${userId}`],
    { stdio: ["pipe", "inherit", "inherit"] },
  );
  store.stdin.end(token);
  const code = await new Promise((resolve) => store.on("exit", resolve));
  if (code !== 0) throw new Error(`secret-tool could not store the token (${code})`);
}
