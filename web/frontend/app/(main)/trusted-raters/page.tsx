import { TrustedRatersPage } from "@/components/raters/TrustedRatersPage";

export default function Page() {
  return <TrustedRatersPage />;
}
