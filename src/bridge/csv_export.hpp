#pragma once
// Saving a CSV text that a page has built into the user's Downloads folder.
#include <chrono>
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

// How old a leftover temporary file of an export must be before an export removes it.
inline constexpr std::chrono::hours stale_csv_part_age{1};

// Removes from `folder` the temporary files of exports that never finished
// (".{uuid}.csv.part", ours, plain files) last written over an hour before `now`.
void remove_stale_csv_parts(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// Writes `content` to {Downloads}/{last component of filename}, replacing a
// file of that name whole, and answers the path written. The text lands under
// a temporary name first and is renamed over the target, so a failed write
// leaves no half file and a link planted at the target name is replaced, not
// followed. A missing Downloads folder is made first (with its parents);
// stale temporary files of earlier exports go next.
[[nodiscard]] std::expected<std::string, std::string> save_csv_to_downloads(const framework::AppHandle& app,
                                                                            std::string_view content,
                                                                            std::string_view filename);

}  // namespace gs::bridge
