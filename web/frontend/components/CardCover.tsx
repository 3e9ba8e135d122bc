"use client";

import { useState } from "react";

/**
 * A card's cover in a box of its own size: the thumbnail, or "/favicon.ico"
 * without one. A cover that cannot load shows its text wrapped inside the box.
 */
export function CardCover({ thumb, text, className }: { thumb: string | null | undefined; text: string; className: string }) {
  const src = thumb || "/favicon.ico";
  // Keyed by the address: a new address gets a fresh try.
  return <CoverImage key={src} src={src} text={text} className={className} />;
}

function CoverImage({ src, text, className }: { src: string; text: string; className: string }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className={`card-cover ${className}`}>
      {failed ? (
        <span className="card-cover-text" role="img" aria-label={text}>
          {text}
        </span>
      ) : (
        <img src={src} alt={text} loading="lazy" onError={() => setFailed(true)} />
      )}
    </div>
  );
}
