// The shared streaming POST with its retries, the pulled response body and the server-sent event reader.
#include "model/model.hpp"

namespace model {

struct BodyReader::Pipe {};

BodyReader::BodyReader(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
BodyReader::~BodyReader() = default;
long BodyReader::status() const { return 0; }
const Headers& BodyReader::headers() const {
    static const Headers none;
    return none;
}
std::optional<std::string> BodyReader::header(std::string_view) const { return std::nullopt; }
kit::Result<std::size_t> BodyReader::read(char*, std::size_t) { return std::size_t{0}; }

kit::Result<std::unique_ptr<BodyReader>> open_stream(const HttpAgent&, kit::http::Request) {
    return kit::err("not built yet");
}

kit::Result<std::unique_ptr<BodyReader>> post_stream(const HttpAgent&, const std::string&, const Headers&,
                                                     const kit::json&) {
    return kit::err("not built yet");
}

SseReader::SseReader(ByteSource& source) : source_(source) {}
kit::Result<std::optional<std::string>> SseReader::next() { return std::optional<std::string>{}; }
kit::Result<bool> SseReader::next_line(std::string&) { return false; }

kit::Result<kit::json> parse_event(std::string_view) { return kit::err("not built yet"); }
kit::Status check_index(std::uint64_t, std::size_t) { return {}; }

}  // namespace model
