import { useSyncExternalStore } from "react";
import { errorText } from "./errorText";
import { pageText } from "./i18n/pageText";
import { invoke } from "./native";

/** The native side's answer about new versions. */
export interface AppUpdateState {
  configured: boolean;
  available: boolean;
  required: boolean;
  currentVersion: string;
  version: string | null;
  minimumVersion: string | null;
  notes: string | null;
  pubDate: string | null;
  downloadUrl: string | null;
  target: string | null;
  manifestUrl: string | null;
  diagnostic: string | null;
  message: string | null;
}

export async function checkForAppUpdate(): Promise<AppUpdateState> {
  try {
    return await invoke<AppUpdateState>("check_app_update");
  } catch (rejection) {
    throw new Error(errorText(rejection, pageText("updates.checkError")));
  }
}

export async function installAppUpdate(): Promise<void> {
  try {
    await invoke("install_app_update");
  } catch (rejection) {
    throw new Error(errorText(rejection, pageText("updates.installError")));
  }
}

// One installation at a time for the whole window: the update notice and the
// settings page share this state, so their two buttons cannot start two.
export type UpdateInstallPhase = "idle" | "installing" | "installed";

let installPhase: UpdateInstallPhase = "idle";
const installListeners = new Set<() => void>();

function setInstallPhase(phase: UpdateInstallPhase) {
  installPhase = phase;
  for (const listener of installListeners) listener();
}

export function subscribeUpdateInstall(listener: () => void): () => void {
  installListeners.add(listener);
  return () => installListeners.delete(listener);
}

export const updateInstallPhase = (): UpdateInstallPhase => installPhase;

/** The window's installation phase, for a component. */
export function useUpdateInstallPhase(): UpdateInstallPhase {
  return useSyncExternalStore(subscribeUpdateInstall, updateInstallPhase, () => "idle");
}

/**
 * Installs unless an installation runs or has finished (then answers false and
 * does nothing). A failure returns the window to idle and is thrown; after a
 * success the phase stays "installed" until the application restarts.
 */
export async function installAppUpdateOnce(): Promise<boolean> {
  if (installPhase !== "idle") return false;
  setInstallPhase("installing");
  try {
    await installAppUpdate();
  } catch (failure) {
    setInstallPhase("idle");
    throw failure;
  }
  setInstallPhase("installed");
  return true;
}
