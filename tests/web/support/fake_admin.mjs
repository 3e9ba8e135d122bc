// Steers a running fake account service through its /__fake/ routes.
export function fakeAdmin(url) {
  const call = async (method, route, body) => {
    const res = await fetch(`${url}/__fake/${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`fake ${route}: HTTP ${res.status} ${await res.text()}`);
    return res.json();
  };
  return {
    url,
    reset: () => call("POST", "reset", {}),
    options: (options) => call("POST", "options", options),
    addUser: (user) => call("POST", "users", user),
    insertRows: (table, rows) => call("POST", "rows", { table, rows }),
    rows: (table) => call("GET", `rows?table=${encodeURIComponent(table)}`),
    fail: (rule) => call("POST", "fail", rule),
    clearFailures: () => call("POST", "clear-failures", {}),
    hold: (rule) => call("POST", "hold", rule),
    release: () => call("POST", "release", {}),
    /** Waits until `count` requests are held (the page's request has reached the fake). */
    async waitForHeld(count = 1) {
      for (let i = 0; i < 500; i += 1) {
        if ((await call("GET", "held")).count >= count) return;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      throw new Error(`fake: fewer than ${count} requests held`);
    },
    setProcedureResult: (name, result) => call("POST", "procedure-result", { name, result }),
    requests: () => call("GET", "requests"),
    recoveries: () => call("GET", "recoveries"),
    objects: () => call("GET", "objects"),
  };
}
