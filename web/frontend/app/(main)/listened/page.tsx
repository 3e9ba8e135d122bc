import { ListenedPage } from "@/components/ListenedPage";
import "@/components/marked-releases.css";

export default function Page() {
  return <ListenedPage />;
}
