/** The catalog server's streaming search, read by the page itself. */
import type { RunPayload } from "./runCore";
import type { SearchFilters } from "./filters";

export interface StreamBlock {
  event: string;
  payload: RunPayload;
}

/** One block of the stream: "event: name" and "data: json" lines; null when it is to be skipped. */
export function parseStreamBlock(block: string): StreamBlock | null {
  const lines = block.split("\n");
  const eventLine = lines.find((line) => line.startsWith("event: "));
  if (eventLine === undefined) return null;
  const dataLine = lines.find((line) => line.startsWith("data: "));
  let payload: unknown;
  try {
    payload = JSON.parse(dataLine === undefined ? "{}" : dataLine.slice("data: ".length));
  } catch {
    return null;
  }
  const object = payload !== null && typeof payload === "object" && !Array.isArray(payload) ? (payload as RunPayload) : {};
  return { event: eventLine.slice("event: ".length).trim(), payload: object };
}

export interface CatalogStreamOptions {
  baseUrl: string;
  mode: string;
  accessToken: string;
  filters: SearchFilters;
  signal?: AbortSignal;
  onStatus?: (payload: RunPayload) => void;
  onItem?: (payload: RunPayload) => void;
  onDone?: (payload: RunPayload) => void;
  /** Text of a "done" with reason "error" and no message. */
  errorFallback: string;
}

const cutShortText = "Error API catalogo: la respuesta termino sin el final de la busqueda.";

async function failureText(response: Response): Promise<string> {
  let suffix = "";
  try {
    const body = (await response.json()) as { detail?: unknown } | null;
    if (body && typeof body === "object" && body.detail !== undefined && body.detail !== null) {
      suffix = ` · ${typeof body.detail === "string" ? body.detail : JSON.stringify(body.detail)}`;
    }
  } catch {
    // No readable body: no detail.
  }
  return `Error API catalogo: ${response.status}${suffix}`;
}

/** Resolves after onDone; a bad answer, a "done" with reason "error" or a stream cut short rejects. */
export async function runCatalogStream(options: CatalogStreamOptions): Promise<void> {
  const { signal } = options;
  const response = await fetch(`${options.baseUrl}/catalog/search/stream?mode=${encodeURIComponent(options.mode)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${options.accessToken}` },
    body: JSON.stringify(options.filters),
    signal,
  });
  if (response.status < 200 || response.status > 299 || !response.body) throw new Error(await failureText(response));

  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  // Answers true once "done" was handled.
  const handle = (block: string): boolean => {
    if (signal?.aborted) throw signal.reason ?? new DOMException("Search aborted", "AbortError");
    const parsed = parseStreamBlock(block);
    if (!parsed) return false;
    if (parsed.event === "status") options.onStatus?.(parsed.payload);
    else if (parsed.event === "item") options.onItem?.(parsed.payload);
    else if (parsed.event === "done") {
      if (parsed.payload.reason === "error") {
        const message = typeof parsed.payload.message === "string" ? parsed.payload.message : "";
        throw new Error(message || options.errorFallback);
      }
      options.onDone?.(parsed.payload);
      return true;
    }
    return false;
  };
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const blocks = buffer.split("\n\n");
      buffer = blocks.pop() ?? "";
      for (const block of blocks) if (handle(block)) return;
    }
    // The last block may lack its blank line; then nothing more comes.
    buffer += decoder.decode();
    for (const block of buffer.split("\n\n")) if (handle(block)) return;
    throw new Error(cutShortText);
  } finally {
    reader.cancel().catch(() => {});
  }
}
