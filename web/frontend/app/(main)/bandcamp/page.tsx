import { BandcampPage } from "@/components/BandcampPage";
import "@/components/marked-releases.css";
import "@/components/bandcamp.css";

export default function Page() {
  return <BandcampPage />;
}
