import { FavoritesPage } from "@/components/FavoritesPage";
import "@/components/marked-releases.css";

export default function Page() {
  return <FavoritesPage />;
}
