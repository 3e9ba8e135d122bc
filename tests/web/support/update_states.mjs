/** The update state of a build with no newer version, as check_app_update answers it. */
export const noUpdate = {
  configured: true,
  available: false,
  required: false,
  currentVersion: "0.1.16",
  version: null,
  minimumVersion: null,
  notes: null,
  pubDate: null,
  downloadUrl: null,
  target: null,
  manifestUrl: null,
  diagnostic: null,
  message: null,
  installedVersion: null,
};
