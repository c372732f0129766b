#include "zelk_server/http/exchange_beast.hpp"

namespace zelk_server::http {

std::optional<std::string_view> Exchange::header(std::string_view name) const {
    const auto it = impl_.request.find(boost::beast::string_view{name.data(), name.size()});
    if (it == impl_.request.end()) return std::nullopt;
    return std::string_view{it->value().data(), it->value().size()};
}

}  // namespace zelk_server::http
