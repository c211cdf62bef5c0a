// Attachments: the size table, Lanczos resampling, PNG or JPEG data URLs (read back with Pillow), the
// file rules with their toasts, the pixel budget, WebP files, and pasted images, made off the frame.
#include "desk/chat/attachments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stb_image_write.h>
#include <webp/encode.h>

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "desk/desk.hpp"
#include "kit/run.hpp"
#include "testkit.hpp"
#include "tests/workspace/support.hpp"

namespace chat = desk::chat;

namespace {

// Format, size, mode and the first pixel of an image data URL, as Pillow reads it.
struct Seen {
    std::string media, format, mode;
    int width = 0, height = 0;
    std::vector<int> first;
};

Seen pillow(const testkit::TempDir& dir, const std::string& url) {
    dir.write("url.txt", url);
    const auto done = kit::proc::run({{"/usr/bin/python3", "-c",  // Debian's, which python3-pil serves
                                       "import base64,io,sys\n"
                                       "from PIL import Image\n"
                                       "head,data=open(sys.argv[1]).read().split(',',1)\n"
                                       "im=Image.open(io.BytesIO(base64.b64decode(data,validate=True)))\n"
                                       "px=im.getpixel((0,0))\n"
                                       "px=px if isinstance(px,tuple) else (px,)\n"
                                       "print(head,im.format,im.mode,im.size[0],im.size[1],*px)\n",
                                       (dir / "url.txt").string()}});
    EXPECT_TRUE(done.succeeded()) << done.err;
    std::istringstream in(done.out);
    Seen s;
    in >> s.media >> s.format >> s.mode >> s.width >> s.height;
    for (int v; in >> v;) s.first.push_back(v);
    return s;
}

ui::Image gradient(int w, int h) {
    ui::Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.set_pixel(x, y, ui::Color{std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), 90, 255});
    return img;
}

ui::Image noise(int w, int h, std::uint8_t alpha) {
    ui::Image img(w, h);
    std::mt19937 rng(7);
    for (auto& b : img.rgba) b = std::uint8_t(rng());
    for (std::size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = alpha;
    return img;
}

std::string jpeg_bytes(int w, int h) {
    const ui::Image img = gradient(w, h);
    std::string out;
    stbi_write_jpg_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append((char*)d, n); }, &out,
                           w, h, 4, img.rgba.data(), 90);
    return out;
}

std::string webp_bytes(const ui::Image& img, bool lossless) {
    std::uint8_t* out = nullptr;
    const std::size_t n = lossless
                              ? WebPEncodeLosslessRGBA(img.rgba.data(), img.width, img.height, img.width * 4, &out)
                              : WebPEncodeRGBA(img.rgba.data(), img.width, img.height, img.width * 4, 90, &out);
    std::string bytes(reinterpret_cast<const char*>(out), n);
    WebPFree(out);
    return bytes;
}

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out.push_back(char(b));
    return out;
}

// Tiny files whose headers claim huge canvases.
std::string huge_gif() {  // 35 bytes, 16000 x 16000
    return "GIF89a" + bytes({0x80, 0x3E, 0x80, 0x3E, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,  // screen, 2 colours
                             0x2C, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 0,                 // one frame
                             2, 2, 0x4C, 0x01, 0, 0x3B});
}
std::string huge_png() {  // the signature and a header chunk: 23000 x 23000 grey
    return bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x59, 0xD8, 0, 0,
                  0x59, 0xD8, 8, 0, 0, 0, 0, 0, 0, 0, 0});
}
std::string huge_webp() {  // a lossless header: 16384 x 16384
    return "RIFF" + bytes({18, 0, 0, 0}) + "WEBPVP8L" + bytes({5, 0, 0, 0, 0x2F, 0xFF, 0xFF, 0xFF, 0x0F, 0});
}

// A PNG chunk with its length and checksum.
std::string png_chunk(std::string_view type, std::string_view body) {
    std::string out = bytes({int(body.size() >> 24), int(body.size() >> 16 & 255), int(body.size() >> 8 & 255),
                             int(body.size() & 255)});
    out += type;
    out += body;
    std::string checked = std::string(type) + std::string(body);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(checked.data()), uInt(checked.size()));
    out += bytes({int(crc >> 24), int(crc >> 16 & 255), int(crc >> 8 & 255), int(crc & 255)});
    return out;
}

// A 1 x 1 RGBA PNG whose image data inflates to `inflated` zero bytes (5 of them are a whole image).
std::string png_bomb(std::size_t inflated) {
    std::string idat;
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    const std::vector<Bytef> zeros(1 << 20, 0);
    std::vector<Bytef> out(1 << 16);
    for (std::size_t left = inflated; true;) {
        const std::size_t take = std::min(left, zeros.size());
        left -= take;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(take);
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (left == 0) break;
    }
    deflateEnd(&z);
    return bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}) +
           png_chunk("IHDR", bytes({0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0})) + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

// A 1 x 1 GIF whose first frame's codes each extend the last string by one pixel: 4,000 codes stand for
// about eight million pixels.
std::string gif_bomb() {
    std::string raster;
    std::uint32_t bits = 0;
    int valid = 0, size = 3, avail = 6;
    auto put = [&](int code) {
        bits |= std::uint32_t(code) << valid;
        for (valid += size; valid >= 8; valid -= 8, bits >>= 8) raster.push_back(char(bits & 255));
    };
    put(4);  // clear
    put(0);
    for (int code = 6; code < 4000; ++code) {
        put(code);
        if ((++avail & ((1 << size) - 1)) == 0 && avail <= 0x0FFF) ++size;
    }
    put(5);  // end
    if (valid > 0) raster.push_back(char(bits & 255));
    std::string blocks;
    for (std::size_t i = 0; i < raster.size(); i += 255) {
        const std::string_view part = std::string_view(raster).substr(i, 255);
        blocks += char(part.size());
        blocks += part;
    }
    return "GIF89a" + bytes({1, 0, 1, 0, 0x81, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0,  // screen, 4 colours
                             0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2}) +
           blocks + bytes({0, 0x3B});
}

// A small JPEG whose one scan is repeated 300 times: each repeat makes the decoder go over the image again.
std::string jpeg_of_many_scans() {
    const std::string one = jpeg_bytes(40, 30);
    const std::size_t scan = one.find("\xFF\xDA"), end = one.rfind("\xFF\xD9");
    std::string out = one.substr(0, scan);
    for (int i = 0; i < 300; ++i) out += one.substr(scan, end - scan);
    return out + "\xFF\xD9";
}

// Bytes this process has read from files so far.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    for (long long value = 0; io >> key >> value;)
        if (key == "rchar:") return value;
    return -1;
}

// `head` followed by a hole up to `size` bytes: the file reads as zeros there but takes no disk.
void write_sparse(const std::filesystem::path& path, const std::string& head, off_t size) {
    std::ofstream(path, std::ios::binary) << head;
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

long peak_resident_kb() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

}  // namespace

TEST(Attachments, FittedSizes) {
    struct Case {
        int w, h, ew, eh;
    };
    const Case cases[] = {{4000, 1000, 1568, 392}, {1569, 10, 1568, 10}, {1568, 1568, 1568, 1568},
                          {1000, 4000, 392, 1568}, {100000, 1, 1568, 1}, {20, 30, 20, 30}};
    for (const auto& c : cases)
        EXPECT_EQ(chat::fitted_size(c.w, c.h), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h;
}

TEST(Attachments, LanczosKeepsFlatColourAndFollowsAnEdge) {
    ui::Image flat(300, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x) flat.set_pixel(x, y, ui::Color{200, 10, 60, 128});
    const ui::Image small = chat::lanczos3(flat, 97, 13);
    ASSERT_EQ(small.width, 97);
    ASSERT_EQ(small.height, 13);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 97; ++x) ASSERT_EQ(small.pixel(x, y), (ui::Color{200, 10, 60, 128})) << x << "," << y;

    // Black left half, white right half: the ends stay pure, the step stays in the middle with the
    // filter's ringing clamped, not wrapped.
    ui::Image step(200, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 200; ++x) step.set_pixel(x, y, x < 100 ? ui::Color{0, 0, 0, 255} : ui::Color::grey(255));
    const ui::Image half = chat::lanczos3(step, 50, 1);
    EXPECT_EQ(half.pixel(0, 0).r, 0);
    EXPECT_EQ(half.pixel(49, 0).r, 255);
    EXPECT_LT(half.pixel(22, 0).r, 5);
    EXPECT_GT(half.pixel(27, 0).r, 250);
    EXPECT_GT(half.pixel(25, 0).r, half.pixel(24, 0).r);
}

TEST(Attachments, DataUrlsArePngUpToThreeMebibytesElseJpegWithoutAlpha) {
    testkit::TempDir dir;
    // A wide picture is scaled and stays a PNG with its alpha channel.
    auto wide = chat::image_data_url(gradient(4000, 1000));
    ASSERT_TRUE(wide) << wide.error();
    Seen s = pillow(dir, *wide);
    EXPECT_EQ(s.media, "data:image/png;base64");
    EXPECT_EQ(s.format, "PNG");
    EXPECT_EQ(s.mode, "RGBA");
    EXPECT_EQ(s.width, 1568);
    EXPECT_EQ(s.height, 392);

    // A picture that fits is not resampled: its pixels come back exactly.
    ui::Image exact = noise(1568, 2, 77);
    s = pillow(dir, *chat::image_data_url(exact));
    EXPECT_EQ(s.width, 1568);
    EXPECT_EQ(s.height, 2);
    EXPECT_EQ(s.first, (std::vector<int>{exact.rgba[0], exact.rgba[1], exact.rgba[2], 77}));

    // Noise does not compress: its PNG passes 3 MiB, so it becomes a JPEG and loses the alpha.
    s = pillow(dir, *chat::image_data_url(noise(1568, 1568, 100)));
    EXPECT_EQ(s.media, "data:image/jpeg;base64");
    EXPECT_EQ(s.format, "JPEG");
    EXPECT_EQ(s.mode, "RGB");
    EXPECT_EQ(s.width, 1568);
    EXPECT_EQ(s.height, 1568);
}

TEST(Attachments, FilesBecomeTextOrImagesOrToasts) {
    testkit::TempDir dir;
    dir.write("Photo.JPG", jpeg_bytes(30, 20));
    dir.write(".png", "dot first: no extension");
    dir.write("fake.png", "plain text");
    const std::string jpeg = jpeg_bytes(30, 20);
    dir.write("broken.jpg", jpeg.substr(0, jpeg.size() / 2));  // cut short: the decoder runs out of data
    dir.write("big.log", std::string(600 * 1024, 'x'));
    dir.write("limit.txt", std::string(524'288, 'y'));
    dir.write("over.txt", std::string(524'289, 'y'));
    dir.write("data.pdf", std::string("%PDF-1.4\n\xff\xfe\x00\x01", 13));
    dir.write("notes.md", "h\xC3\xA9llo");

    struct Case {
        std::string file;
        std::string error;   // empty: attached
        std::string prefix;  // of the data when attached
    };
    const Case cases[] = {
        {"Photo.JPG", "", "data:image/png;base64,"},
        {".png", "", "dot first"},
        {"fake.png", "Couldn't open fake.png: the file is damaged or isn't an image Pellary can read", ""},
        {"broken.jpg", "Couldn't open broken.jpg: the file is damaged or isn't an image Pellary can read", ""},
        {"big.log", "big.log is over 512 KB", ""},
        {"limit.txt", "", "yyyy"},
        {"over.txt", "over.txt is over 512 KB", ""},
        {"data.pdf", "data.pdf isn't a text file or image", ""},
        {"notes.md", "", "h\xC3\xA9llo"},
        {"missing.txt", "Couldn't read missing.txt: No such file or directory", ""},
    };
    for (const auto& c : cases) {
        auto got = chat::read_attachment((dir / c.file).string());
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.file << ": " << got.error();
            EXPECT_EQ(got->first, c.file);
            EXPECT_TRUE(got->second.starts_with(c.prefix)) << c.file;
        } else {
            ASSERT_FALSE(got) << c.file;
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.file << ": " << got.error();
        }
    }
    EXPECT_EQ(chat::read_attachment((dir / "limit.txt").string())->second.size(), 524'288u);
}

TEST(Attachments, APickOfThreeWithABadMiddleAttachesTheOthersInOrder) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string());
    dir.write("a.txt", "first");
    dir.write("c.txt", "third");
    desk::Desk d;
    d.attach_paths({(dir / "a.txt").string(), (dir / "b.txt").string(), (dir / "c.txt").string()});
    ws_test::land_attachments(d);
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[0], (runner::Attachment{"a.txt", "first"}));
    EXPECT_EQ(d.attachments[1], (runner::Attachment{"c.txt", "third"}));
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, "Couldn't read b.txt: No such file or directory");
}

TEST(Attachments, ADropOfTenWithFourFailuresNamesEveryFailureInOneToast) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string());
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        if (i % 3 != 1 && i != 9) dir.write(name, "text " + std::to_string(i));  // 1, 4 and 7 are missing
        paths.push_back((dir / name).string());
    }
    dir.write("f9.txt/inside", "");  // a folder where a file is expected
    desk::Desk d;
    d.attach_paths(paths);
    ws_test::land_attachments(d);
    EXPECT_EQ(d.attachments.size(), 6u);
    ASSERT_TRUE(d.current_toast);
    const std::string& toast = d.current_toast->first;
    EXPECT_EQ(std::count(toast.begin(), toast.end(), '\n'), 3) << toast;
    for (const char* name : {"f1.txt", "f4.txt", "f7.txt", "f9.txt"})
        EXPECT_NE(toast.find(std::string("Couldn't read ") + name), std::string::npos) << name << " in " << toast;

    // The next drop's failures start a toast of their own.
    d.attach_paths({(dir / "gone.txt").string()});
    ws_test::land_attachments(d);
    EXPECT_EQ(d.current_toast->first, "Couldn't read gone.txt: No such file or directory");
}

TEST(Attachments, APastedImageIsNumberedAndKeepsItsStraightColours) {
    testkit::TempDir dir;
    desk::Desk d;
    d.attachments.emplace_back("notes.md", "x");
    // The workspace hands straight-alpha pixels after undoing the clipboard's premultiplication.
    d.attach_image(chat::pasted_name(d.attachments.size() + 1), 2, 1, {128, 0, 0, 128, 1, 2, 3, 255});
    ws_test::land_attachments(d);
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[1].first, "pasted-2.png");
    const Seen s = pillow(dir, d.attachments[1].second);
    EXPECT_EQ(s.format, "PNG");
    EXPECT_EQ(s.first, (std::vector<int>{128, 0, 0, 128}));
}

TEST(Attachments, HugeCanvasesAreRefusedFromTheirHeaders) {
    testkit::TempDir dir;
    ASSERT_EQ(huge_gif().size(), 35u);
    dir.write("canvas.gif", huge_gif());
    dir.write("zeros.png", huge_png());
    dir.write("wide.webp", huge_webp());
    struct Case {
        const char* file;
        const char* toast;
    } cases[] = {
        {"canvas.gif", "Couldn't open canvas.gif: the image is 16000 × 16000 pixels, over the limit of 50 megapixels"},
        {"zeros.png", "Couldn't open zeros.png: the image is 23000 × 23000 pixels, over the limit of 50 megapixels"},
        {"wide.webp", "Couldn't open wide.webp: the image is 16384 × 16384 pixels, over the limit of 50 megapixels"},
    };
    for (const auto& c : cases) {
        auto got = chat::read_attachment((dir / c.file).string());
        ASSERT_FALSE(got) << c.file;
        EXPECT_EQ(got.error(), c.toast);
    }
}

// A file named as an image is read only as far as its header when that refuses it, and otherwise only as
// far as an image of its size can reach: a small picture at the head of 300 MB still opens.
TEST(Attachments, HugeFilesNamedAsImagesAreReadOnlyAsFarAsTheirImage) {
    testkit::TempDir dir;
    std::string dot;
    const ui::Image two = noise(2, 2, 255);
    stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append((char*)d, n); }, &dot,
                           2, 2, 4, two.rgba.data(), 8);
    // Four 64 KB metadata segments before the JPEG's frame header: a header past the first read.
    std::string photo = jpeg_bytes(40, 30);
    std::string metadata;
    for (int i = 0; i < 4; ++i) metadata += bytes({0xFF, 0xE1, 0xFF, 0xFF}) + std::string(65533, char(i));
    photo.insert(2, metadata);
    constexpr off_t kSize = off_t(300) << 20;
    struct Case {
        const char* file;
        std::string head;
        std::string toast;  // empty: attached
        long long most_read;
    } cases[] = {
        {"text.png", "plain text", "Couldn't open text.png: ", 1 << 20},
        {"canvas.png", huge_png(), "Couldn't open canvas.png: the image is 23000 × 23000 pixels", 1 << 20},
        {"dot.png", dot, "", 20 << 20},
        {"photo.jpg", photo, "", 24 << 20},
    };
    for (const auto& c : cases) {
        write_sparse(dir / c.file, c.head, kSize);
        const long long before = bytes_read();
        auto got = chat::read_attachment((dir / c.file).string());
        const long long read = bytes_read() - before;
        if (c.toast.empty()) {
            ASSERT_TRUE(got) << c.file << ": " << got.error();
            EXPECT_TRUE(got->second.starts_with("data:image/png;base64,")) << c.file;
        } else {
            ASSERT_FALSE(got) << c.file;
            EXPECT_TRUE(got.error().starts_with(c.toast)) << got.error();
        }
        EXPECT_GT(read, 0) << c.file;
        EXPECT_LT(read, c.most_read) << c.file;
    }
}

// Data that unpacks to far more than the header's pixels (or makes the decoder go over them hundreds of
// times) is refused before it is decoded; the same picture with its data in proportion still opens.
TEST(Attachments, DataUnpackingPastItsHeaderIsRefusedAsCorrupt) {
    testkit::TempDir dir;
    dir.write("bomb.png", png_bomb(std::size_t(256) << 20));  // 256 MiB of zeros in a few hundred kilobytes
    dir.write("bomb.gif", gif_bomb());
    dir.write("scans.jpg", jpeg_of_many_scans());
    const long peak_before = peak_resident_kb();
    struct Case {
        const char* file;
        const char* toast;
    } cases[] = {
        {"bomb.png", "Couldn't open bomb.png: corrupt PNG image"},
        {"bomb.gif", "Couldn't open bomb.gif: corrupt GIF image"},
        {"scans.jpg", "Couldn't open scans.jpg: corrupt JPEG image"},
    };
    for (const auto& c : cases) {
        auto got = chat::read_attachment((dir / c.file).string());
        ASSERT_FALSE(got) << c.file;
        EXPECT_EQ(got.error(), c.toast);
    }
    // Nothing near the PNG's 256 MiB was ever held.
    EXPECT_LT(peak_resident_kb() - peak_before, 64 * 1024);

    auto dot = chat::decode_image(png_bomb(5));
    ASSERT_TRUE(dot) << dot.error();
    EXPECT_EQ(dot->width, 1);
    EXPECT_EQ(dot->rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Attachments, FilesAreMadeOffTheFrameAndLandInTheOrderGiven) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string());
    dir.write("canvas.gif", huge_gif());
    dir.write("a.txt", "first");
    dir.write("b.png", jpeg_bytes(40, 30));
    desk::Desk d;
    d.attach_paths({(dir / "a.txt").string(), (dir / "canvas.gif").string()});
    d.attach_paths({(dir / "b.png").string()});
    // The call only starts the work: nothing is in the list or the toast until a frame takes it.
    EXPECT_TRUE(d.attachments.empty());
    EXPECT_FALSE(d.current_toast);
    ws_test::land_attachments(d);
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[0], (runner::Attachment{"a.txt", "first"}));
    EXPECT_EQ(d.attachments[1].first, "b.png");
    EXPECT_TRUE(d.attachments[1].second.starts_with("data:image/png;base64,"));
    ASSERT_TRUE(d.current_toast);
    EXPECT_TRUE(d.current_toast->first.starts_with("Couldn't open canvas.gif: the image is 16000 × 16000"));
}

TEST(Attachments, WebPFilesAreDecodedAndSentAsPng) {
    testkit::TempDir dir;
    testkit::EnvGuard env;
    env.set("PELLARY_HOME", (dir / "home").string());
    ui::Image photo = gradient(2000, 500);
    for (int y = 0; y < 20; ++y)  // translucent top rows
        for (int x = 0; x < 2000; ++x) photo.set_pixel(x, y, ui::Color{10, 200, 30, 64});
    dir.write("photo.webp", webp_bytes(photo, false));
    const ui::Image small = noise(20, 10, 90);
    dir.write("logo.WEBP", webp_bytes(small, true));
    dir.write("bad.webp", "RIFF" + bytes({48, 0, 0, 0}) + "WEBPVP8 " + std::string(40, 'x'));

    desk::Desk d;
    d.attach_paths({(dir / "photo.webp").string(), (dir / "logo.WEBP").string(), (dir / "bad.webp").string()});
    ws_test::land_attachments(d);
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, "Couldn't open bad.webp: corrupt WebP image");
    d.chat_text = "look";
    const auto [text, images] = d.take_message(false);
    EXPECT_EQ(text, "look");
    ASSERT_EQ(images.size(), 2u);

    // Lossy with alpha: fitted like any other image and kept as a PNG with its transparency.
    EXPECT_EQ(images[0].first, "photo.webp");
    Seen s = pillow(dir, images[0].second);
    EXPECT_EQ(s.media, "data:image/png;base64");
    EXPECT_EQ(s.format, "PNG");
    EXPECT_EQ(s.mode, "RGBA");
    EXPECT_EQ(s.width, 1568);
    EXPECT_EQ(s.height, 392);
    ASSERT_EQ(s.first.size(), 4u);
    EXPECT_NEAR(s.first[3], 64, 2);

    // Lossless: every pixel comes back, the first one checked here.
    EXPECT_EQ(images[1].first, "logo.WEBP");
    s = pillow(dir, images[1].second);
    EXPECT_EQ(s.format, "PNG");
    EXPECT_EQ(s.width, 20);
    EXPECT_EQ(s.height, 10);
    EXPECT_EQ(s.first, (std::vector<int>{small.rgba[0], small.rgba[1], small.rgba[2], 90}));
    auto decoded = chat::decode_image(webp_bytes(small, true));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rgba, small.rgba);
}
