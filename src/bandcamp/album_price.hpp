#pragma once
// The price a release page's structured data (one ld+json value) states for
// the release itself. A pure function of that value.
//
// An album page lists every product of the album under "albumRelease": its
// own entry ("@id" = the page's "@id"), physical products ("@id" = the page's
// address + "#p" + digits), bundles ("#b" + digits, such as a whole
// discography) and the tracks (their own addresses). Only the first two are
// this release's price; a bundle's or a track's never is. A track page keeps
// the album's products under "inAlbum" after its own.
#include <optional>
#include <string>

#include "base/json_fwd.hpp"

namespace gs::bandcamp {

struct PageOffer {
    // None when the offer has no readable price: the page then states none.
    std::optional<double> price;
    // None when the offer names no currency: the one known before stays.
    std::optional<std::string> currency;
};

// The offer of the page's own release: the value's own "offers"; else that of
// its own "albumRelease" entry; else that of its first physical product with
// offers; then the same under "inAlbum" (the album of a track page). None when
// no such entry has offers, as for a page without any.
[[nodiscard]] std::optional<PageOffer> album_price(const base::Json& value);

}  // namespace gs::bandcamp
