#pragma once
// The passphrase of the release key: from a file descriptor or a file named
// by an option (for automation; never from the command line, which other
// users can read), else asked on the terminal of standard input without echo.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gs::release {

struct PassphraseSource {
    std::optional<int> fd;
    std::optional<std::filesystem::path> file;
};

// The first line of the fd or file, or what is typed after `prompt`; `confirm`
// asks the terminal twice. Empty passphrases are returned as they are.
[[nodiscard]] std::expected<std::string, std::string> read_passphrase(const PassphraseSource& source,
                                                                      std::string_view prompt, bool confirm);

// Overwrites the text before it is dropped.
void forget(std::string& secret);

}  // namespace gs::release
