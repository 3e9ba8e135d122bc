#pragma once
// Saving a CSV text that a page has built into the user's Downloads folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace gs::bridge {

// The file name of `filename`: its last component, ignoring any folder part.
// Nothing for "", ".", ".." and names ending in "/..", and for names holding NUL.
[[nodiscard]] std::optional<std::string> csv_file_name(std::string_view filename);

// Writes `content` to {Downloads}/{last component of filename}, replacing a
// file of that name whole, and answers the path written. The text lands under
// a temporary name first and is renamed over the target, so a failed write
// leaves no half file and a link planted at the target name is replaced, not
// followed.
[[nodiscard]] std::expected<std::string, std::string> save_csv_to_downloads(const framework::AppHandle& app,
                                                                            std::string_view content,
                                                                            std::string_view filename);

}  // namespace gs::bridge
