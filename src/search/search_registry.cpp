#include "search/search_registry.hpp"

#include "base/unicode.hpp"

namespace gs::search {

std::optional<CancelFlag> SearchRegistry::register_search(const std::string& search_id) {
    auto flags = cancel_flags.lock();
    if (!flags) {
        return std::nullopt;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    (**flags)[search_id] = flag;
    return flag;
}

std::optional<SessionToken> SearchRegistry::register_session_token(const std::string& search_id, std::string token) {
    auto tokens = session_tokens.lock();
    if (!tokens) {
        return std::nullopt;
    }
    auto entry = std::make_shared<base::Guarded<std::string>>(std::in_place, std::move(token));
    (**tokens)[search_id] = entry;
    return entry;
}

void SearchRegistry::remove_search(const std::string& search_id) {
    if (auto flags = cancel_flags.lock()) {
        (*flags)->erase(search_id);
    }
}

void SearchRegistry::remove_session_token(const std::string& search_id) {
    if (auto tokens = session_tokens.lock()) {
        (*tokens)->erase(search_id);
    }
}

std::expected<void, std::string> cancel_search(const std::string& search_id, SearchRegistry& registry,
                                               std::string_view cannot_cancel) {
    auto flags = registry.cancel_flags.lock();
    if (!flags) {
        return std::unexpected(std::string(cannot_cancel));
    }
    if (auto it = (*flags)->find(search_id); it != (*flags)->end()) {
        it->second->store(true);
    }
    return {};
}

std::expected<void, std::string> cancel_discogs_search(const std::string& search_id, SearchRegistry& registry) {
    return cancel_search(search_id, registry, "No se pudo cancelar la busqueda");
}

std::expected<void, std::string> update_discogs_search_auth_token(const std::string& search_id,
                                                                  const std::string& auth_token,
                                                                  SearchRegistry& registry) {
    static constexpr const char* kBlank = "El token de sesion renovado esta vacio";
    static constexpr const char* kDamaged = "No se pudo actualizar la sesion de la busqueda";
    static constexpr const char* kGone = "La busqueda ya no esta activa";
    if (base::is_blank(auth_token)) {
        return std::unexpected(kBlank);
    }
    auto tokens = registry.session_tokens.lock();
    if (!tokens) {
        return std::unexpected(kDamaged);
    }
    auto it = (*tokens)->find(search_id);
    if (it == (*tokens)->end()) {
        return std::unexpected(kGone);
    }
    auto token = it->second->lock();
    if (!token) {
        return std::unexpected(kDamaged);
    }
    **token = auth_token;
    return {};
}

}  // namespace gs::search
