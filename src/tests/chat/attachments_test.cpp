// Attachments: the size table, Lanczos resampling, PNG or JPEG data URLs (read back with Pillow), the
// file rules with their toasts, and pasted images.
#include "desk/chat/attachments.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <random>

#include "desk/desk.hpp"
#include "kit/run.hpp"
#include "testkit.hpp"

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
        {"fake.png", "Couldn't open fake.png: ", ""},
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
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[0], (runner::Attachment{"a.txt", "first"}));
    EXPECT_EQ(d.attachments[1], (runner::Attachment{"c.txt", "third"}));
    ASSERT_TRUE(d.current_toast);
    EXPECT_EQ(d.current_toast->first, "Couldn't read b.txt: No such file or directory");
}

TEST(Attachments, APastedImageIsNumberedAndKeepsItsStraightColours) {
    testkit::TempDir dir;
    desk::Desk d;
    d.attachments.emplace_back("notes.md", "x");
    // The workspace hands straight-alpha pixels after undoing the clipboard's premultiplication.
    d.attach_image(chat::pasted_name(d.attachments.size() + 1), 2, 1, {128, 0, 0, 128, 1, 2, 3, 255});
    ASSERT_EQ(d.attachments.size(), 2u);
    EXPECT_EQ(d.attachments[1].first, "pasted-2.png");
    const Seen s = pillow(dir, d.attachments[1].second);
    EXPECT_EQ(s.format, "PNG");
    EXPECT_EQ(s.first, (std::vector<int>{128, 0, 0, 128}));
}
