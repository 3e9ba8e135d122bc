// Accessibility pass for browser tests: the page as it stands must have no
// serious or critical axe violation.
import { AxeBuilder } from "@axe-core/playwright";

const blocking = new Set(["serious", "critical"]);

/**
 * Runs axe on the page and throws, listing each rule and the elements it
 * found, when any serious or critical violation is present, or any at all of
 * the rules in `strict`. `label` names the state of the page in the message.
 */
export async function expectAccessible(page, label = page.url(), { strict = [] } = {}) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const found = violations.filter((v) => blocking.has(v.impact) || strict.includes(v.id));
  if (found.length === 0) return;
  const lines = found.map(
    (v) => `- ${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `    ${n.target.join(" ")}: ${n.failureSummary ?? ""}`.replace(/\n/g, " ")).join("\n")}`,
  );
  throw new Error(`accessibility violations on ${label}:\n${lines.join("\n")}`);
}
