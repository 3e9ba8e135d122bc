import type { Metadata } from "next";
import type { ReactNode } from "react";
import { RootProviders } from "@/components/RootProviders";
import "./globals.css";

export const metadata: Metadata = {
  title: "GROOVESEEK",
  description: "Acceso y busqueda avanzada de referencias en Discogs con streaming en tiempo real.",
  icons: { icon: "/favicon.ico" },
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="es">
      <body className="app-fonts">
        <RootProviders>{children}</RootProviders>
      </body>
    </html>
  );
}
