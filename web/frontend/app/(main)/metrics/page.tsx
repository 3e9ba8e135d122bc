import { MetricsPage } from "@/components/metrics/MetricsPage";

export default function Page() {
  return <MetricsPage />;
}
