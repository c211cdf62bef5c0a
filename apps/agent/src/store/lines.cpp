// Parsing one session-file line.
#include "store/lines.hpp"

namespace store {

kit::Result<kit::json> parse_line(std::string_view line) {
    try {
        return kit::json::parse(line);
    } catch (const kit::json::exception& e) {
        return kit::err(e.what());
    }
}

}  // namespace store
