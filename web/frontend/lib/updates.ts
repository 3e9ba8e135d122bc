import { errorText } from "./errorText";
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
    throw new Error(errorText(rejection, "No se pudo comprobar si hay actualizaciones."));
  }
}

export async function installAppUpdate(): Promise<void> {
  try {
    await invoke("install_app_update");
  } catch (rejection) {
    throw new Error(errorText(rejection, "No se pudo instalar la actualizacion."));
  }
}
