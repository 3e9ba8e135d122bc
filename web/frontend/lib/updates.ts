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
  /** The version this run of the application installed; it runs from the next start. */
  installedVersion?: string | null;
}

export async function checkForAppUpdate(): Promise<AppUpdateState> {
  let answer: AppUpdateState;
  try {
    answer = await invoke<AppUpdateState>("check_app_update");
  } catch (rejection) {
    throw new Error(errorText(rejection, pageText("updates.checkError")));
  }
  // Installed earlier in this run of the application (before a reload, say): the window is "installed".
  if (answer.installedVersion && installPhase === "idle") {
    installedUpdate = answer;
    setInstallPhase("installed");
  }
  return answer;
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
// What was installed, as the state of a check would tell it; none before.
let installedUpdate: AppUpdateState | null = null;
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

/** The update installed from this page (phase "installed"), with the running and the installed version. */
export const installedAppUpdate = (): AppUpdateState | null => installedUpdate;

/** The window's installation phase, for a component. */
export function useUpdateInstallPhase(): UpdateInstallPhase {
  return useSyncExternalStore(subscribeUpdateInstall, updateInstallPhase, () => "idle");
}

/**
 * Installs `update` unless an installation runs or has finished (then answers
 * false and does nothing). A failure returns the window to idle and is thrown;
 * after a success the phase stays "installed" until the application restarts.
 */
export async function installAppUpdateOnce(update: AppUpdateState | null): Promise<boolean> {
  if (installPhase !== "idle") return false;
  setInstallPhase("installing");
  try {
    await installAppUpdate();
  } catch (failure) {
    setInstallPhase("idle");
    throw failure;
  }
  installedUpdate = update && { ...update, available: false, required: false, installedVersion: update.version };
  setInstallPhase("installed");
  return true;
}
