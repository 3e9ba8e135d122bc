"use client";

import { RenderErrorPage } from "@/components/RenderErrorPage";

export default function Error({ error }: { error: Error & { digest?: string }; reset: () => void }) {
  return <RenderErrorPage error={error} />;
}
