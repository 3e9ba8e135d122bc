// The thumbnail of a release's image list.
#include "catalog/catalog_card.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using gs::catalog::extract_thumb_from_catalog_images_json;

TEST(ThumbFromImages, PicksTheFirstRealAddress) {
    // Within an image uri150 is tried before uri, and images are tried in order: a spacer.gif
    // gives way to the real.jpg beside it. Blank, non-string and placeholder values are passed
    // over, and text that is not a JSON array gives no thumbnail. The chosen address is returned
    // untrimmed, leading space included.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"[]", std::nullopt},
        {"not json", std::nullopt},
        {R"({"uri150":"https://i/a.jpg"})", std::nullopt},
        {R"([1, "x", null, []])", std::nullopt},
        {R"([{"uri150":"https://i/spacer.gif","uri":"https://i/real.jpg"}])", "https://i/real.jpg"},
        {R"([{"uri150":"https://i/150.jpg"},{"uri150":"https://i/other.jpg"}])", "https://i/150.jpg"},
        {R"([{"uri150":"  ","uri":"https://i/no-image.png"},{"uri":" https://i/b.jpg"}])", " https://i/b.jpg"},
        {R"([{"uri150":7,"uri":"https://i/c.jpg"}])", "https://i/c.jpg"},
        {R"([{"uri150":"https://i/Default_Release.png"}])", std::nullopt},
    };
    for (const auto& [images, expected] : cases) {
        // A missing list has no text to show in a failure, so it is printed as (none).
        EXPECT_EQ(extract_thumb_from_catalog_images_json(images), expected) << images.value_or("(none)");
    }
}

}  // namespace
