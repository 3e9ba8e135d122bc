"use client";

import dynamic from "next/dynamic";

const SearchPage = dynamic(() => import("@/components/search/SearchPage"), {
  ssr: false,
  loading: () => (
    <main className="page">
      <p>Loading Grooveseek...</p>
    </main>
  ),
});

export default function Page() {
  return <SearchPage />;
}
