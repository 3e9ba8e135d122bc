import { useEffect, useRef, useState } from "react";
import type { Engine } from "@/lib/search/engines";

const backendKey = "grooveseek.search.backend";
const ratersKey = "trusted-raters-enabled";

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The choice lasts for this visit only.
  }
}

function storedEngine(): Engine {
  const value = readStorage(backendKey);
  return value === "catalog-local" || value === "catalog-hybrid" ? value : "discogs-live";
}

/** The engine and the trusted raters' switch, kept in the browser's storage. */
export function useStoredSearchSettings() {
  const [engine, setEngine] = useState<Engine>("discogs-live");
  // The stored engine, known from the first effects on: a start in that same
  // render (saved filters arriving by in-app navigation) must not run on the default.
  const engineRef = useRef<Engine>("discogs-live");
  const [ratersOn, setRatersOn] = useState(false);

  useEffect(() => {
    engineRef.current = storedEngine();
    setEngine(engineRef.current);
    setRatersOn(readStorage(ratersKey) === "true");
  }, []);

  const chooseEngine = (next: Engine) => {
    engineRef.current = next;
    setEngine(next);
    writeStorage(backendKey, next);
  };

  const toggleRaters = (on: boolean) => {
    setRatersOn(on);
    writeStorage(ratersKey, on ? "true" : "false");
  };

  return { engine, engineRef, chooseEngine, ratersOn, toggleRaters };
}
