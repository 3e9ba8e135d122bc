/** Terms of the sign-up and of the terms screen. */

export const termsPolicyVersion = "2026-09-29";

export const productSiteUrl = (process.env.NEXT_PUBLIC_SITE_URL ?? "").trim() || "https://grooveseek.app";
export const webAppUrl = (process.env.NEXT_PUBLIC_WEB_APP_URL ?? "").trim() || "https://app.grooveseek.app";
export const contactEmail = "hola@grooveseek.app";

export const termsPageUrl = `${productSiteUrl}/terminos`;
export const privacyPageUrl = `${productSiteUrl}/privacidad`;

export type AgeGroup = "" | "under18" | "18plus";

export function isAdultAgeGroup(value: unknown): boolean {
  return value === "18plus";
}
