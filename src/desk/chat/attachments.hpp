// Attachments of the composers: files read as text or decoded as images, images scaled to fit and
// encoded as data URLs, and the user-facing texts of each failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "kit/result.hpp"
#include "desk/runner/runner.hpp"
#include "ui/image.hpp"

namespace desk {
struct Desk;
}

namespace desk::chat {

inline constexpr int MAX_SIDE = 1568;                // pixels, the longer side of an attached image
inline constexpr std::size_t MAX_PNG = 3'145'728;    // bytes of PNG before falling back to JPEG
inline constexpr int JPEG_QUALITY = 75;
inline constexpr std::size_t MAX_TEXT = 524'288;     // bytes of an attached text file
// Pixels of an image that is decoded at all: a 48-megapixel photo fits; a few bytes claiming a huge
// canvas are refused before any memory is taken for it.
inline constexpr std::uint64_t MAX_PIXELS = 50'000'000;
// Scans of a JPEG: progressive encoders write about ten; each makes the decoder go over the whole image.
inline constexpr int MAX_SCANS = 256;

namespace attach_text {
inline constexpr std::string_view CANT_READ = "Couldn't read {}: {}";
inline constexpr std::string_view CANT_OPEN = "Couldn't open {}: {}";
inline constexpr std::string_view TOO_BIG = "{} is over 512 KB";
inline constexpr std::string_view NOT_TEXT = "{} isn't a text file or image";
inline constexpr std::string_view CANT_ATTACH = "Couldn't attach {}: {}";
inline constexpr std::string_view PASTED = "pasted-{}.png";
inline constexpr std::string_view PICK_TITLE = "Attach files";
inline constexpr std::string_view BAD_WEBP = "corrupt WebP image";
inline constexpr std::string_view BAD_PNG = "corrupt PNG image";
inline constexpr std::string_view BAD_GIF = "corrupt GIF image";
inline constexpr std::string_view BAD_JPEG = "corrupt JPEG image";
inline constexpr std::string_view UNREADABLE_IMAGE = "the file is damaged or isn't an image Pellary can read";
inline constexpr std::string_view ANIMATED_WEBP = "animated WebP images are not supported";
inline constexpr std::string_view TOO_MANY_PIXELS = "the image is {} × {} pixels, over the limit of 50 megapixels";
}  // namespace attach_text

// The size an image of w x h pixels is scaled to: unchanged when it fits in MAX_SIDE squared, else
// scaled by one factor, each side rounded and at least 1.
std::pair<int, int> fitted_size(int width, int height);

// Resamples straight-alpha RGBA with a Lanczos filter of radius 3.
ui::Image lanczos3(const ui::Image& image, int width, int height);

// Decodes PNG, JPEG, GIF or WebP bytes (the format told by the bytes) into straight-alpha RGBA. The
// dimensions are read first: an image over MAX_PIXELS is refused without decoding it, and a PNG or GIF
// whose data would unpack to more than its dimensions allow, or a JPEG of more than MAX_SCANS scans, is
// refused before it is decoded.
kit::Result<ui::Image> decode_image(std::string_view bytes);

// The image fitted and encoded: "data:image/png;base64,..." when the PNG stays within MAX_PNG, else a
// JPEG without alpha. The error is the encoder's.
kit::Result<std::string> image_data_url(const ui::Image& image);

// The lower-cased part after the last "." of a file name; empty when the name starts with its only
// dot, is "..", or has none.
std::string extension(std::string_view name);
// Whether the name's extension is one read as an image (pasted images are named so too).
bool is_image_name(std::string_view name);

// A file as an attachment: images decoded and encoded, anything else as UTF-8 text. The error is the
// toast text naming the file.
kit::Result<runner::Attachment> read_attachment(const std::string& path);

// The name of the n-th attachment when it is a pasted image.
std::string pasted_name(std::size_t count);

// Attachments asked for that have not reached the desk's list yet.
std::size_t coming(const Desk& desk);

}  // namespace desk::chat
