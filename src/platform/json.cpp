// Temporary: the parse/dump half of the JSON reader, until the full reader lands.
#include "platform/json.hpp"

#include <charconv>
#include <cmath>

namespace gs::json {

std::expected<Json, std::string> parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string format_double(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& value) { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace gs::json
