// Attachments: reading files as text or images, fitting images with a Lanczos filter, encoding them as
// PNG (or JPEG when the PNG is too large) data URLs, and the workspace's attach operations.
#include "desk/chat/attachments.hpp"

#include <stb_image.h>
#include <stb_image_write.h>
#include <webp/decode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "desk/desk.hpp"
#include "desk/dictation/dictation.hpp"
#include "kit/fill.hpp"
#include "kit/fs.hpp"
#include "kit/fs_reader.hpp"
#include "kit/utf8.hpp"
#include "desk/texts.hpp"

namespace desk::chat {

namespace {

namespace at = attach_text;

// ---- resampling -----------------------------------------------------------------------------------

constexpr float kRadius = 3;

float lanczos(float x) {
    x = std::fabs(x);
    if (x < 1e-6f) return 1;
    if (x >= kRadius) return 0;
    const float px = std::numbers::pi_v<float> * x;
    return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// The taps of each output sample along one axis: the first input index and its normalised weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // count[i] weights per output i, back to back
    std::vector<std::size_t> offset;
};

Taps taps(int in, int out) {
    Taps t;
    const float ratio = float(in) / float(out);
    const float stretch = std::max(ratio, 1.0f);  // widen the filter when shrinking
    const float support = kRadius * stretch;
    for (int o = 0; o < out; ++o) {
        const float centre = (float(o) + 0.5f) * ratio;
        const int lo = std::clamp(int(std::floor(centre - support)), 0, in - 1);
        const int hi = std::clamp(int(std::ceil(centre + support)), lo + 1, in);
        t.first.push_back(lo);
        t.offset.push_back(t.weights.size());
        float sum = 0;
        for (int i = lo; i < hi; ++i) {
            const float w = lanczos((float(i) + 0.5f - centre) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        if (sum != 0)
            for (std::size_t k = t.offset.back(); k < t.weights.size(); ++k) t.weights[k] /= sum;
        t.count.push_back(hi - lo);
    }
    return t;
}

std::uint8_t channel(float v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// ---- encoding -------------------------------------------------------------------------------------

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::string*>(context);
    out->append(static_cast<const char*>(data), std::size_t(size));
}

kit::Result<std::string> encode_png(const ui::Image& image) {
    std::string out;
    if (!stbi_write_png_to_func(append_bytes, &out, image.width, image.height, 4, image.rgba.data(), image.width * 4))
        return kit::err("PNG encoding failed");
    return out;
}

kit::Result<std::string> encode_jpeg(const ui::Image& image) {
    std::vector<std::uint8_t> rgb(std::size_t(image.width) * std::size_t(image.height) * 3);
    for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i)
        std::copy_n(&image.rgba[i * 4], 3, &rgb[i * 3]);
    std::string out;
    if (!stbi_write_jpg_to_func(append_bytes, &out, image.width, image.height, 3, rgb.data(), JPEG_QUALITY))
        return kit::err("JPEG encoding failed");
    return out;
}

// A RIFF container holding WebP: stb has no decoder for it, libwebp has.
bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

// The decoder's own reasons ("outofdata", "bad png sig") mean nothing to a user.
std::string decoder_error() { return std::string(at::UNREADABLE_IMAGE); }

// ---- unpacked size bounds -------------------------------------------------------------------------
// stb keeps growing its buffer for as long as a PNG's data inflates, and replays every GIF code in full,
// so a small file can unpack to gigabytes (or minutes of work) behind a 1 x 1 header. These walks count
// what the data would unpack to without keeping it, and stop once that passes what the header allows
// (a little slack for encoders that pad). Structure they cannot follow is left to the decoder to report.

std::uint32_t big_endian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t with_slack(std::uint64_t allowed) { return allowed + allowed / 16 + 4096; }

// Bytes of filtered rows (a filter byte each) a PNG of w x h needs, pass by pass when interlaced.
std::uint64_t png_rows_size(std::uint64_t w, std::uint64_t h, std::uint64_t bits_per_pixel, bool interlaced) {
    auto rows = [&](std::uint64_t pw, std::uint64_t ph) { return pw && ph ? ph * (1 + (pw * bits_per_pixel + 7) / 8) : 0; };
    if (!interlaced) return rows(w, h);
    static constexpr std::uint64_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr std::uint64_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int i = 0; i < 7; ++i)
        total += rows(w > x0[i] ? (w - x0[i] + dx[i] - 1) / dx[i] : 0, h > y0[i] ? (h - y0[i] + dy[i] - 1) / dy[i] : 0);
    return total;
}

// Whether a PNG's image data inflates to more than its header allows.
bool png_overflows(std::string_view bytes) {
    if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    z_stream z{};
    bool started = false, apple = false;
    std::uint64_t limit = 0, total = 0;
    std::vector<std::uint8_t> out(65536);
    struct End {
        z_stream& z;
        bool& started;
        ~End() {
            if (started) inflateEnd(&z);
        }
    } end{z, started};
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = big_endian(data + at);
        if (length > bytes.size() - at - 12) return false;
        const std::string_view type = bytes.substr(at + 4, 4);
        const std::uint8_t* body = data + at + 8;
        at += 12 + std::size_t(length);
        if (type == "CgBI") {
            apple = true;  // Apple's variant: raw deflate without the zlib header
        } else if (type == "IHDR" && length >= 13) {
            static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
            const int colour = body[9];
            if (colour > 6 || kChannels[colour] == 0) return false;
            limit = with_slack(png_rows_size(big_endian(body), big_endian(body + 4),
                                             std::uint64_t(kChannels[colour]) * body[8], body[12] != 0));
        } else if (type == "IDAT" && limit > 0) {
            if (!started) {
                if (inflateInit2(&z, apple ? -15 : 15) != Z_OK) return false;
                started = true;
            }
            z.next_in = const_cast<std::uint8_t*>(body);
            z.avail_in = length;
            while (true) {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                const int rc = inflate(&z, Z_NO_FLUSH);
                total += out.size() - z.avail_out;
                if (total > limit) return true;
                if (rc == Z_STREAM_END) return false;
                if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
                if (z.avail_in == 0 && z.avail_out != 0) break;  // this chunk is used up
            }
        } else if (type == "IEND") {
            break;
        }
    }
    return false;
}

// Whether the first image of a GIF (the one decoded) codes for more pixels than its frame holds. Follows
// stb's reading of the LZW codes and counts each code's string length instead of writing it out.
bool gif_overflows(std::string_view bytes) {
    if (!bytes.starts_with("GIF87a") && !bytes.starts_with("GIF89a")) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t at = 13;
    if (n < at) return false;
    if (data[10] & 0x80) at += std::size_t(3) << ((data[10] & 7) + 1);  // global colour table
    auto sub_blocks = [&] {  // skips an extension's data
        while (at < n && data[at] != 0) at += 1 + std::size_t(data[at]);
        ++at;
    };
    while (at < n && data[at] == 0x21) {
        at += 2;
        sub_blocks();
    }
    if (at + 11 > n || data[at] != 0x2C) return false;
    const std::uint64_t w = data[at + 5] | data[at + 6] << 8, h = data[at + 7] | data[at + 8] << 8;
    const std::uint8_t flags = data[at + 9];
    at += 10;
    if (flags & 0x80) at += std::size_t(3) << ((flags & 7) + 1);  // local colour table
    if (at >= n) return false;
    const int min_size = data[at++];
    if (min_size > 12) return false;
    const std::uint64_t limit = with_slack(w * h);
    std::vector<std::uint32_t> length(8192, 1);
    const int clear = 1 << min_size;
    int size = min_size + 1, mask = (1 << size) - 1, avail = clear + 2, old = -1, valid = 0;
    std::uint32_t bits = 0;
    std::size_t left = 0;  // bytes left in the current sub-block
    std::uint64_t total = 0;
    while (true) {
        if (valid < size) {
            if (left == 0) {
                if (at >= n || data[at] == 0) return false;
                left = data[at++];
            }
            if (at >= n) return false;
            --left;
            bits |= std::uint32_t(data[at++]) << valid;
            valid += 8;
            continue;
        }
        const int code = int(bits & std::uint32_t(mask));
        bits >>= size;
        valid -= size;
        if (code == clear) {
            size = min_size + 1, mask = (1 << size) - 1, avail = clear + 2, old = -1;
        } else if (code == clear + 1 || code > avail) {
            return false;
        } else {
            if (old >= 0) {
                if (avail >= 8192) return false;
                length[std::size_t(avail++)] = length[std::size_t(old)] + 1;
            } else if (code == avail) {
                return false;
            }
            total += length[std::size_t(code)];
            if (total > limit) return true;
            if ((avail & mask) == 0 && avail <= 0x0FFF) mask = (1 << ++size) - 1;
            old = code;
        }
    }
}

// Whether a JPEG has more scans than any encoder writes: a progressive decoder goes over the whole image for
// each scan, and a scan can cost a few bytes, so a small file could keep it busy for minutes.
bool jpeg_overflows(std::string_view bytes) {
    if (!bytes.starts_with("\xFF\xD8")) return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    int scans = 0;
    for (std::size_t at = 2; at + 4 <= n;) {
        if (data[at] != 0xFF) return false;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) break;  // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        at += 2 + (std::size_t(data[at + 2]) << 8 | data[at + 3]);
        if (marker != 0xDA) continue;
        if (++scans > MAX_SCANS) return true;
        // The scan's coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
        while (at + 1 < n && !(data[at] == 0xFF && data[at + 1] != 0 && (data[at + 1] < 0xD0 || data[at + 1] > 0xD7)))
            ++at;
    }
    return false;
}

bool is_image_extension(std::string_view ext) {
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// An image's size in pixels from its header, refused when the format is unknown, the WebP animated or
// the image over MAX_PIXELS. The header is all it reads.
kit::Result<std::pair<int, int>> image_size(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int w = 0, h = 0, n = 0;
    if (is_webp(bytes)) {
        WebPBitstreamFeatures features{};
        if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return kit::err(std::string(at::BAD_WEBP));
        if (features.has_animation) return kit::err(std::string(at::ANIMATED_WEBP));
        w = features.width, h = features.height;
    } else if (!stbi_info_from_memory(data, int(std::min<std::size_t>(bytes.size(), INT_MAX)), &w, &h, &n)) {
        return kit::err(decoder_error());
    }
    if (std::uint64_t(w) * std::uint64_t(h) > MAX_PIXELS)
        return kit::err(kit::fill(at::TOO_MANY_PIXELS, {std::to_string(w), std::to_string(h)}));
    return std::pair{w, h};
}

// ---- reading an image file ------------------------------------------------------------------------
// An image file is read no further than its image needs: its header first, refused from there when the
// format is unknown or the image too large, then at most what its pixels' data can take beside its
// metadata. A huge file with an image's name costs a header's read to refuse; one whose image ends
// early (a photo with a video appended, an animation) is read as far as its first picture can reach.

constexpr std::size_t kHeadRead = 65536;              // bytes read first: nearly every header fits
constexpr std::uint64_t kMetadata = 16 << 20;         // colour profiles, EXIF, XMP and thumbnails
constexpr std::uint64_t kMostBytesPerPixel = 8;       // 16-bit RGBA, the most a pixel's data takes

// How many bytes from its start a PNG or JPEG needs before its size can be read, when `bytes` hold
// fewer: a JPEG's frame header may follow long metadata segments, and a paletted PNG's size is read
// with its palette, after its metadata chunks. 0 when `bytes` hold the header or the walk cannot
// follow the structure (the decoder then says what is wrong).
std::size_t header_needs(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    auto more = [n](std::uint64_t end) { return end > n ? std::size_t(std::min<std::uint64_t>(end, SIZE_MAX)) : 0; };
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        for (std::uint64_t at = 8;;) {
            if (at + 8 > n) return more(at + 8);
            const std::string_view type = bytes.substr(std::size_t(at) + 4, 4);
            if (type == "IDAT" || type == "IEND" || !std::all_of(type.begin(), type.end(), [](char c) {
                    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
                }))
                return 0;
            // Only a paletted image's size is read past its header chunk.
            if (type == "IHDR" && (at + 18 > n || data[at + 17] != 3)) return 0;
            at += 12 + std::uint64_t(big_endian(data + at));
        }
    }
    if (bytes.starts_with("\xFF\xD8")) {
        for (std::uint64_t at = 2;;) {
            if (at + 4 > n) return more(at + 4);
            if (data[at] != 0xFF) return 0;
            const std::uint8_t marker = data[at + 1];
            if (marker == 0xFF) {  // fill byte
                ++at;
                continue;
            }
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            if (marker == 0xDA || marker == 0xD9) return 0;  // a scan or the end with no frame header
            const std::uint64_t end = at + 2 + (std::uint64_t(data[at + 2]) << 8 | data[at + 3]);
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) return more(end);
            at = end;
        }
    }
    return 0;
}

// The bytes of an image file its decoding needs; the error is the toast naming the file.
kit::Result<std::string> read_image_file(const std::string& path, const std::string& name) {
    auto file = kit::fs::Reader::open(path);
    if (!file) return kit::err(kit::fill(at::CANT_READ, {name, file.error()}));
    std::string bytes;
    auto read_to = [&](std::uint64_t end) {
        return file->read_to(bytes, std::size_t(std::min<std::uint64_t>(end, file->size())));
    };
    if (auto st = read_to(kHeadRead); !st) return kit::err(kit::fill(at::CANT_READ, {name, st.error()}));
    // A header past the metadata's room is left to the decoder to refuse.
    for (std::size_t need = header_needs(bytes), had = 0; need > bytes.size() && need <= kMetadata && bytes.size() > had;
         need = header_needs(bytes)) {
        had = bytes.size();
        if (auto st = read_to(std::max<std::uint64_t>(need, std::min<std::uint64_t>(2 * had, kMetadata))); !st)
            return kit::err(kit::fill(at::CANT_READ, {name, st.error()}));
    }
    auto size = image_size(bytes);
    if (!size) return kit::err(kit::fill(at::CANT_OPEN, {name, size.error()}));
    const std::uint64_t pixels = std::uint64_t(size->first) * std::uint64_t(size->second);
    if (auto st = read_to(bytes.size() + kMetadata + with_slack(pixels * kMostBytesPerPixel)); !st)
        return kit::err(kit::fill(at::CANT_READ, {name, st.error()}));
    return bytes;
}

}  // namespace

std::pair<int, int> fitted_size(int width, int height) {
    if (std::max(width, height) <= MAX_SIDE) return {width, height};
    const double factor = std::min(double(MAX_SIDE) / width, double(MAX_SIDE) / height);
    return {std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor)))};
}

ui::Image lanczos3(const ui::Image& image, int width, int height) {
    const int iw = image.width, ih = image.height;
    // Rows first into floats, then columns.
    const Taps across = taps(iw, width);
    std::vector<float> mid(std::size_t(width) * std::size_t(ih) * 4);
    for (int y = 0; y < ih; ++y) {
        const std::uint8_t* row = &image.rgba[std::size_t(y) * iw * 4];
        float* dst = &mid[std::size_t(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const float* w = &across.weights[across.offset[x]];
            const std::uint8_t* src = row + std::size_t(across.first[x]) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (int k = 0; k < across.count[x]; ++k, src += 4) {
                r += w[k] * src[0], g += w[k] * src[1], b += w[k] * src[2], a += w[k] * src[3];
            }
            dst[x * 4] = r, dst[x * 4 + 1] = g, dst[x * 4 + 2] = b, dst[x * 4 + 3] = a;
        }
    }
    const Taps down = taps(ih, height);
    ui::Image out(width, height);
    std::vector<float> acc(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &down.weights[down.offset[y]];
        for (int k = 0; k < down.count[y]; ++k) {
            const float* src = &mid[std::size_t(down.first[y] + k) * width * 4];
            for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w[k] * src[i];
        }
        std::uint8_t* dst = &out.rgba[std::size_t(y) * width * 4];
        for (std::size_t i = 0; i < acc.size(); ++i) dst[i] = channel(acc[i]);
    }
    return out;
}

kit::Result<ui::Image> decode_image(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const int length = int(std::min<std::size_t>(bytes.size(), INT_MAX));
    auto size = image_size(bytes);
    if (!size) return kit::err(size.error());
    const auto [w, h] = *size;
    const bool webp = is_webp(bytes);
    if (png_overflows(bytes)) return kit::err(std::string(at::BAD_PNG));
    if (gif_overflows(bytes)) return kit::err(std::string(at::BAD_GIF));
    if (jpeg_overflows(bytes)) return kit::err(std::string(at::BAD_JPEG));
    if (webp) {
        ui::Image image(w, h);
        if (!WebPDecodeRGBAInto(data, bytes.size(), image.rgba.data(), image.rgba.size(), w * 4))
            return kit::err(std::string(at::BAD_WEBP));
        return image;
    }
    int dw = 0, dh = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, length, &dw, &dh, &n, 4);
    if (!pixels) return kit::err(decoder_error());
    ui::Image image(dw, dh);
    std::copy_n(pixels, image.rgba.size(), image.rgba.begin());
    stbi_image_free(pixels);
    return image;
}

kit::Result<std::string> image_data_url(const ui::Image& image) {
    const auto [w, h] = fitted_size(image.width, image.height);
    const ui::Image fitted = (w == image.width && h == image.height) ? image : lanczos3(image, w, h);
    auto png = encode_png(fitted);
    if (!png) return kit::err(png.error());
    if (png->size() <= MAX_PNG) return "data:image/png;base64," + dictation::base64(*png);
    auto jpeg = encode_jpeg(fitted);
    if (!jpeg) return kit::err(jpeg.error());
    return "data:image/jpeg;base64," + dictation::base64(*jpeg);
}

std::string extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return kit::utf8::to_lower(name.substr(dot + 1));
}

bool is_image_name(std::string_view name) { return is_image_extension(extension(name)); }

kit::Result<runner::Attachment> read_attachment(const std::string& path) {
    const std::string name = kit::utf8::make_valid(std::filesystem::path(path).filename().string());
    if (is_image_extension(extension(name))) {
        auto bytes = read_image_file(path, name);
        if (!bytes) return kit::err(bytes.error());
        auto image = decode_image(*bytes);
        if (!image) return kit::err(kit::fill(at::CANT_OPEN, {name, image.error()}));
        auto url = image_data_url(*image);
        if (!url) return kit::err(kit::fill(at::CANT_ATTACH, {name, url.error()}));
        return runner::Attachment{name, std::move(*url)};
    }
    // A text file is read only up to its limit: a larger one is refused without reading it all.
    auto bytes = kit::fs::read(path, MAX_TEXT);
    if (!bytes && bytes.error() == kit::fs::TOO_LARGE) return kit::err(kit::fill(at::TOO_BIG, {name}));
    if (!bytes) return kit::err(kit::fill(at::CANT_READ, {name, bytes.error()}));
    if (bytes->size() > MAX_TEXT) return kit::err(kit::fill(at::TOO_BIG, {name}));
    if (!kit::utf8::valid(*bytes)) return kit::err(kit::fill(at::NOT_TEXT, {name}));
    return runner::Attachment{name, std::move(*bytes)};
}

std::string pasted_name(std::size_t count) { return kit::fill(at::PASTED, {std::to_string(count)}); }

std::size_t coming(const Desk& desk) {
    std::size_t n = 0;
    for (const auto& batch : desk.attach_batches)
        n += batch->update([](const AttachBatch& b) { return b.left + b.done.size(); });
    return n;
}

}  // namespace desk::chat

// ---- the workspace's attach operations ------------------------------------------------------------

namespace desk {

namespace {

// Makes the batch's attachments one by one on a thread of its own; each result lands as it is made.
// A failure of the thread itself becomes the toast of every item it did not finish.
system::Shared<AttachBatch> start_batch(std::vector<std::string> names,
                                        std::function<kit::Result<Attachment>(std::size_t)> one) {
    auto batch = system::make_shared_slot(AttachBatch{{}, names.size()});
    const std::size_t count = names.size();
    auto fail = [batch, names = std::move(names)](const std::string& why) {
        batch->update([&](AttachBatch& b) {
            for (std::size_t i = names.size() - b.left; i < names.size(); ++i)
                b.done.push_back(kit::err(kit::fill(chat::attach_text::CANT_ATTACH, {names[i], why})));
            b.left = 0;
        });
    };
    system::detach(
        [batch, count, one = std::move(one)] {
            for (std::size_t i = 0; i < count; ++i) {
                auto made = one(i);
                batch->update([&](AttachBatch& b) {
                    b.done.push_back(std::move(made));
                    --b.left;
                });
            }
        },
        fail);
    return batch;
}

}  // namespace

void Desk::attach_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    attach_batches.push_back(
        start_batch(paths, [paths](std::size_t i) { return chat::read_attachment(paths[i]); }));
}

void Desk::attach_image(std::string name, int width, int height, const std::vector<std::uint8_t>& rgba) {
    auto image = std::make_shared<ui::Image>(width, height);
    std::copy_n(rgba.begin(), std::min(rgba.size(), image->rgba.size()), image->rgba.begin());
    attach_batches.push_back(start_batch({name}, [name, image](std::size_t) -> kit::Result<Attachment> {
        auto url = chat::image_data_url(*image);
        if (!url) return kit::err(kit::fill(chat::attach_text::CANT_ATTACH, {name, url.error()}));
        return Attachment{name, std::move(*url)};
    }));
}

bool Desk::take_attachments() {
    while (!attach_batches.empty()) {
        auto landed = attach_batches.front()->update([](AttachBatch& b) {
            AttachBatch out{std::move(b.done), b.left};
            b.done.clear();
            return out;
        });
        // One toast names every file of the batch that failed, one line each, growing as they land.
        std::vector<std::string>& failed = attach_failures;
        bool more = false;
        for (auto& made : landed.done) {
            if (made) {
                attachments.push_back(std::move(*made));
            } else {
                failed.push_back(made.error());
                more = true;
            }
        }
        if (more) toast(kit::join(failed, "\n"));
        if (landed.left == 0) failed.clear();
        // A later batch waits for an earlier one, so the list keeps the order the files were given in.
        if (landed.left > 0) return true;
        attach_batches.erase(attach_batches.begin());
    }
    return false;
}

namespace {

const ui::FontId kChipFont{glass::kInterface, 12.5f};
constexpr float kChipRow = 44, kChipHeight = 32, kChipGap = 8, kChipInset = 14, kChipTop = 10;
constexpr float kChipExtra = 56;          // icon, padding and close mark around the name
constexpr std::size_t kChipRowsShown = 3;  // more rows scroll inside the band

// Where each chip goes in a band `width` wide: its row and its horizontal span from the band's left
// edge. Chips wrap onto further rows; a name too long for a row is cut.
struct ChipPlace {
    std::size_t row;
    float x, w;
    bool cut;  // the name is longer than a row holds
};
std::vector<ChipPlace> chip_places(ui::Ui& ui, const std::vector<Attachment>& items, float width) {
    std::vector<ChipPlace> out;
    const float room = std::max(width - 2 * kChipInset, kChipExtra + 40);
    float x = 0;
    std::size_t row = 0;
    for (const auto& item : items) {
        const float natural = glass::text_w(ui, item.first, kChipFont) + kChipExtra;
        const float w = std::min(natural, room);
        if (x > 0 && x + w > room) {
            ++row;
            x = 0;
        }
        out.push_back({row, kChipInset + x, w, natural > room});
        x += w + kChipGap;
    }
    return out;
}

std::size_t row_count(const std::vector<ChipPlace>& places) { return places.empty() ? 0 : places.back().row + 1; }

}  // namespace

float Desk::chip_band(ui::Ui& ui, float width) {
    if (attachments.empty()) return 0;
    return float(std::min(row_count(chip_places(ui, attachments, width)), kChipRowsShown)) * kChipRow;
}

// Chips of the pending attachments in the band above the text: name, file icon and a close mark that
// removes that one attachment. They wrap onto rows; past three rows the wheel scrolls the band.
void Desk::attachment_chips(ui::Ui& ui, ui::Painter& p, const ui::Rect& box, std::string_view prefix,
                            std::string_view key) {
    const auto places = chip_places(ui, attachments, box.width());
    const std::size_t rows = row_count(places);
    const ui::Rect band(box.min, {box.max.x, box.min.y + float(std::min(rows, kChipRowsShown)) * kChipRow});
    const std::size_t hidden = rows > kChipRowsShown ? rows - kChipRowsShown : 0;
    if (hidden > 0 && ui.pointer_reaches(band) && ui.scroll_delta().y != 0)
        chip_scroll = ui.scroll_delta().y < 0 ? chip_scroll + 1 : (chip_scroll > 0 ? chip_scroll - 1 : 0);
    chip_scroll = std::min(chip_scroll, hidden);
    ui::Painter cp = p.with_clip(p.clip_rect().intersect(band));
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const ChipPlace& at = places[i];
        if (at.row < chip_scroll || at.row >= chip_scroll + kChipRowsShown) continue;
        const float top = band.min.y + kChipTop + float(at.row - chip_scroll) * kChipRow;
        const ui::Rect chip({box.min.x + at.x, top}, {box.min.x + at.x + at.w, top + kChipHeight});
        cp.rect(chip, 10, ui::Color::grey(46), {1, ui::Color::grey(52)});
        glass::icon(cp, glass::Icon::File, ui::Color::rgb(205, 205, 212), {chip.min.x + 16, chip.center().y}, 6);
        cp.text_aligned({chip.min.x + 30, chip.center().y}, ui::Align::Min, ui::Align::Center, kChipFont,
                        at.cut ? elide(ui, attachments[i].first, kChipFont, at.w - kChipExtra) : attachments[i].first,
                        ui::Color::grey(237));
        const ui::Vec2 close{chip.max.x - 14, chip.center().y};
        glass::icon(cp, glass::Icon::Close, ui::Color::grey(150), close, 4);
        if (ui.interact(ui::Rect::from_center(close, {18, 18}), ui::id(prefix, key, i), ui::Sense::clicks()).clicked)
            remove = i;
        ui.describe(ui::id(prefix, key, i),
                    {ui::Role::Button, std::string(desk::texts::names::REMOVE) + attachments[i].first});
    }
    if (remove) attachments.erase(attachments.begin() + std::ptrdiff_t(*remove));
}

}  // namespace desk
