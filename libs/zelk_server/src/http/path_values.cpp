#include "zelk_server/http/path_values.hpp"

namespace zelk_server::http {

std::expected<PathValues, std::string> read_path_values(const Captures& captures) {
    PathValues values;
    values.texts = captures;
    return values;
}

}  // namespace zelk_server::http
