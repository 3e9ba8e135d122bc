import { SellersPage } from "@/components/sellers/SellersPage";

export default function Page() {
  return <SellersPage />;
}
