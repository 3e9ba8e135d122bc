import type { Notice } from "@/lib/useAction";

export function SlotMessage({ message }: { message: Notice | null }) {
  if (!message) return null;
  const className = message.kind === "error" ? "notice notice-error" : message.kind === "success" ? "notice notice-success" : "notice";
  return (
    <p className={className} role={message.kind === "error" ? "alert" : "status"}>
      {message.text}
    </p>
  );
}

export function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="tile">
      <span className="tile-label">{label}</span>
      <strong className="tile-value">{value}</strong>
    </div>
  );
}
