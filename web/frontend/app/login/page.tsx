import { Suspense } from "react";
import { LoginPage } from "@/components/login/LoginPage";

export default function Page() {
  return (
    <Suspense
      fallback={
        <main className="login-screen">
          <p className="loading-fallback">Loading...</p>
        </main>
      }
    >
      <LoginPage />
    </Suspense>
  );
}
