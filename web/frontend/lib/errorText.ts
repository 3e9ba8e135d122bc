/** The text to show for a failure: its own message when it has one, else the caller's fallback. */
export function errorText(value: unknown, fallback: string): string {
  if (value instanceof Error && value.message !== "") return value.message;
  if (typeof value === "string" && value.trim() !== "") return value;
  if (value !== null && typeof value === "object") {
    const message = (value as { message?: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return fallback;
}

// What browsers say when a request never got an answer (Chromium, WebKit, Firefox, Node).
const unreachableTexts = /^(?:TypeError: )?(?:Failed to fetch|Load failed|NetworkError when attempting to fetch resource\.|fetch failed|Could not connect to the server\.)$/;

function failureMessage(value: unknown): string {
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object") {
    const message = (value as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

/** True for a failure of the account service that never reached it (no network, service down). */
export function isUnreachableFailure(value: unknown): boolean {
  if (value !== null && typeof value === "object") {
    const { name, status } = value as { name?: unknown; status?: unknown };
    if (name === "AuthRetryableFetchError" && status === 0) return true;
  }
  return unreachableTexts.test(failureMessage(value).trim());
}

/**
 * The text to show for a failure of the account service: the service's own words
 * when its answer had some, `unreachable` when it could not be reached, else the
 * page's `fallback`. Never a bare "{}", a page of HTML or a browser's raw network text.
 */
export function accountErrorText(value: unknown, fallback: string, unreachable: string): string {
  if (isUnreachableFailure(value)) return unreachable;
  const message = failureMessage(value).trim();
  if (message === "" || message === "[object Object]" || /^[{[<]/.test(message)) return fallback;
  return message;
}
