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
