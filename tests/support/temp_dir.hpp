/*
 * Ties a uniquely named folder to the lifetime of one object.
 */
#pragma once
// A private temporary folder, removed with everything in it at scope end.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace gs::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the pattern must be writable;
        // afterwards it holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "grooveseek-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // With an error_code a failed removal cannot throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace gs::testing
