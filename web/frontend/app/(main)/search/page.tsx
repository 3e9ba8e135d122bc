import { PagePlaceholder } from "@/components/PagePlaceholder";

export default function Page() {
  return <PagePlaceholder titleKey="nav.grooveseek" />;
}
