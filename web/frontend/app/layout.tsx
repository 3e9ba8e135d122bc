import type { ReactNode } from "react";

export const metadata = { title: "Grooveseek" };

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="es">
      <body>{children}</body>
    </html>
  );
}
