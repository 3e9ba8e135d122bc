import { Suspense } from "react";
import { LoginPage } from "@/components/LoginPage";

export default function Page() {
  return (
    <Suspense fallback={<p className="loading-fallback">Loading...</p>}>
      <LoginPage />
    </Suspense>
  );
}
