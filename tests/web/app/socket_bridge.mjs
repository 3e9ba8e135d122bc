// Carries TCP connections between a network namespace and the one outside
// through a Unix socket, which both see: the in-app tests run in a private
// namespace, the test PostgreSQL listens on the outer 127.0.0.1.
//
// node socket_bridge.mjs <socket path> <port>
//   (outside) listens on the socket and connects each client to 127.0.0.1:<port>;
//   prints "ready" once it listens, and serves until SIGTERM.
// bridgeToSocket(port, socketPath)
//   (inside) listens on 127.0.0.1:<port> and connects each client to the socket.
import net from "node:net";
import { pathToFileURL } from "node:url";

function forward(listen, connect) {
  const server = net.createServer((client) => {
    const upstream = net.connect(connect);
    client.pipe(upstream).pipe(client);
    const end = () => {
      client.destroy();
      upstream.destroy();
    };
    client.on("error", end);
    upstream.on("error", end);
    client.on("close", end);
    upstream.on("close", end);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(listen, () => resolve(server));
  });
}

export const bridgeToSocket = (port, socketPath) => forward({ host: "127.0.0.1", port }, { path: socketPath });

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [socketPath, port] = process.argv.slice(2);
  const server = await forward({ path: socketPath }, { host: "127.0.0.1", port: Number(port) });
  process.on("SIGTERM", () => server.close(() => process.exit(0)));
  console.log("ready");
}
