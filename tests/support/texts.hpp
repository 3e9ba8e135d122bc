#pragma once
// Expected texts that several tests check.

namespace gs::testing {

// The answer to every Discogs call while no token is saved for the user.
inline constexpr const char* kNoDiscogsToken =
    "No hay token local de Discogs. Ve a Settings y guarda un personal access token.";

}  // namespace gs::testing
