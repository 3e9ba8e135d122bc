#pragma once
// Feeds one page to the release-page reader and checks what it gives back.
#include <string_view>

namespace gs::fuzz {

// Reads the bytes as a release page (and as a discover address); aborts
// when the result breaks the reader's promises.
void read_page_checked(std::string_view bytes);

}  // namespace gs::fuzz
