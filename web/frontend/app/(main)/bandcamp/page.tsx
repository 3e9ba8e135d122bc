import { BandcampPage } from "@/components/bandcamp/BandcampPage";
import "@/components/marked-releases.css";
import "@/components/bandcamp.css";

export default function Page() {
  return <BandcampPage />;
}
