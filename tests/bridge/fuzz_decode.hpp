#pragma once
// Feeds one JSON text to the argument decoders of every command.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace gs::fuzz {

struct DecodeTally {
    std::size_t decoded = 0;
    std::size_t rejected = 0;
};

// Decodes the text as each command's payload, as the value of each argument
// key, and as a bytes payload; runs no body. Aborts when a rejection is not a
// finished message. Tallies by command name.
void decode_everywhere(std::string_view text, std::map<std::string, DecodeTally>* tally = nullptr);

}  // namespace gs::fuzz
