import { ResetPasswordPage } from "@/components/ResetPasswordPage";

export default function Page() {
  return <ResetPasswordPage />;
}
