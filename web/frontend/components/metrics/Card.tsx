/** One figure with its label and an optional line under it. */
export function Card({ label, value, hint }: { label: string; value: string; hint?: string }) {
  return (
    <div className="tile metric-card">
      <span className="tile-label">{label}</span>
      <strong className="tile-value">{value}</strong>
      {hint ? <span className="hint">{hint}</span> : null}
    </div>
  );
}
