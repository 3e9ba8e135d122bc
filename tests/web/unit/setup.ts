import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy/waitFor end as soon as the page shows what they wait for; 1 s is too short on a loaded machine.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  // Files that run in plain Node have no window.
  if (typeof window !== "undefined") window.localStorage.clear();
});
