import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  // Files that run in plain Node have no window.
  if (typeof window !== "undefined") window.localStorage.clear();
});
