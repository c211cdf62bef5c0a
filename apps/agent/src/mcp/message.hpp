// Deciding what a JSON-RPC message is before building it, and building what is kept within a bound of
// memory. A server may send messages of many megabytes that nobody needs (notifications, requests whose
// parameters we never read); a whole document tree of such a line costs ten times its size or more.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/json.hpp"
#include "kit/result.hpp"

namespace mcp {

// Longest "id" or "method" value read by peek(), in bytes of JSON text; longer ones are never ours.
inline constexpr std::size_t kMaxPeekedValue = 4096;

// The top-level members of a message that say what it is. A member given twice counts by its last
// value, as the parser keeps it.
struct Peek {
    bool object = false;  // the text is one JSON object (its members' values are skipped, not checked)
    bool has_method = false;
    std::optional<std::string> method;  // when "method" is a string
    bool has_id = false;
    std::optional<kit::json> id;  // when "id" is there and short enough to read
};

// Reads only the object's member names and its "id" and "method" values; linear, builds nothing else.
// A leading byte-order mark is skipped, as the parser skips it.
Peek peek(std::string_view text);

// The elements of a top-level JSON array, as spans of `text`; nothing when it is not an array.
std::optional<std::vector<std::string_view>> array_elements(std::string_view text);

// Bytes a document tree really spends on each kind of value, as the allocator hands them out: a value is
// 16 bytes, an array's storage may be twice what it holds, and each allocation carries its own header.
// An empty string costs about 80 bytes, twenty times its text.
namespace cost {
inline constexpr std::size_t scalar = 32;     // a value's slot, in an array that may have doubled
inline constexpr std::size_t string = 80;     // the slot and the string object's own allocation
inline constexpr std::size_t container = 96;  // the slot and the object's map or the array's vector
inline constexpr std::size_t member = 96;     // an object's node: its links, key and value
// A text longer than the 15 bytes kept inline takes an allocation of its own.
constexpr std::size_t text(std::size_t bytes) { return bytes > 15 ? bytes + 24 : 0; }
}  // namespace cost

// Parser events (nlohmann's SAX interface) building one value while its memory stays within
// what is left of a budget the caller may share between several values.
class Builder {
public:
    using json = kit::json;
    Builder(json& out, std::size_t& left) : dom_(out, false), left_(left) {}

    bool null() { return spend(cost::scalar) && dom_.null(); }
    bool boolean(bool v) { return spend(cost::scalar) && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return spend(cost::scalar) && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return spend(cost::scalar) && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) {
        return spend(cost::scalar) && dom_.number_float(v, s);
    }
    bool string(json::string_t& v) { return spend(cost::string + cost::text(v.size())) && dom_.string(v); }
    bool binary(json::binary_t& v) { return spend(cost::string + cost::text(v.size())) && dom_.binary(v); }
    bool start_object(std::size_t n) { return spend(cost::container) && dom_.start_object(n); }
    bool key(json::string_t& k) { return spend(cost::member + cost::text(k.size())) && dom_.key(k); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t n) { return spend(cost::container) && dom_.start_array(n); }
    bool end_array() { return dom_.end_array(); }
    bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
        return dom_.parse_error(at, token, e);
    }
    // Whether building stopped because the budget ran out.
    bool over() const { return over_; }

private:
    bool spend(std::size_t bytes) {
        if (bytes > left_) {
            over_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }
    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::size_t& left_;
    bool over_ = false;
};

// Why parse_bounded() failed.
inline constexpr std::string_view kTooBig = "too big";
inline constexpr std::string_view kUnreadable = "unreadable";

// Builds the document while its memory stays within `budget` bytes. Fails with kTooBig when
// it would not, and with kUnreadable for text that is not JSON or is nested too deep.
kit::Result<kit::json> parse_bounded(std::string_view text, std::size_t budget);

}  // namespace mcp
