"use client";

/** Covers the window with the failure of a page, for the developer to read. */
export function RenderErrorPage({ error }: { error: Error & { digest?: string } }) {
  const lines = ["RENDER ERROR:", "", error.message, "", error.stack ?? ""];
  if (error.digest) lines.push("", `digest: ${error.digest}`);
  return (
    <div className="render-error" role="alert">
      <pre>{lines.join("\n")}</pre>
    </div>
  );
}
