import type { Metadata } from "next";

export const metadata: Metadata = { title: "404: This page could not be found." };

/** Any address the application does not have: its own look, and a way back in. */
export default function NotFound() {
  return (
    <main className="not-found-screen">
      <section className="not-found-panel">
        <span className="badge" aria-hidden="true">
          GS
        </span>
        <h1>404</h1>
        <p>This page could not be found.</p>
        {/* A full load of the start page, which leads on to sign-in or search. */}
        {/* eslint-disable-next-line @next/next/no-html-link-for-pages */}
        <a className="button-primary" href="/">
          Back to Grooveseek
        </a>
      </section>
    </main>
  );
}
