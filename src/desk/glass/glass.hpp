// The drawing vocabulary of the workspace: sprite icons cached per pixel size, the font families,
// text helpers, shape helpers, the product mark, the spinner and two cached rasterisers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ui.hpp"

namespace desk::glass {

using ui::Color;
using ui::Painter;
using ui::Rect;
using ui::Vec2;

enum class Icon : uint8_t {
    User, SignOut, Help, Keyboard, Lock, Card, Bell, Palette, Robot, Database, Plus, Search, Chat, Code,
    Folder, Grid, Plug, Star, Settings, Sidebar, ChevronDown, ChevronRight, ChevronLeft, Paperclip, Sliders,
    Globe, Brain, Mic, ArrowUp, Stop, Copy, Retry, ThumbUp, ThumbDown, Edit, Share, Ghost, Close, Check,
    Branch, Terminal, Diff, Eye, Play, File, Image, Camera, Drive, GitHub, Mail, Calendar, Book, Download,
    Upload, Dots, Clock, Bolt, Shield, Map, Spark, Trash, Pin, At, Slash, Rewind, Window, Sun,
};
inline constexpr int kIconCount = 67;
std::string_view icon_name(Icon icon);

// Round half away from zero, at least 8, as icons, logos and headlines size their textures.
uint32_t icon_pixels(float size, float ppp);

namespace sprite {
// The sprite the icons are cut from (the embedded one unless replaced).
std::string_view text();
// Replaces the sprite; for tests of missing or malformed symbols. Clears the icon cache.
void replace(std::string text);
// A standalone white SVG document for the symbol, or nothing when it is not in the sprite.
std::optional<std::string> document(std::string_view sprite, std::string_view name);
// The icon rasterised white into a premultiplied px x px image, fitted and centred.
std::optional<ui::Image> rasterise(std::string_view svg, uint32_t px);
size_t cache_size();
}  // namespace sprite

// Font names and families registered with the toolkit.
inline constexpr const char* kUi = "Pellary UI";
inline constexpr const char* kMedium = "Pellary Medium";
inline constexpr const char* kSerif = "Pellary Serif";
inline constexpr const char* kCode = "Pellary Code";
inline constexpr const char* kInterface = "Pellary Interface";
inline constexpr const char* kInterfaceStrong = "Pellary Interface Strong";
// Registers the embedded and system fonts and the named families.
void install_fonts(ui::FontBook& book);

void icon(Painter& p, Icon icon, Color color, Vec2 centre, float size);
ui::FontId font(float size);
float text_w(ui::Ui& ui, std::string_view text, const ui::FontId& font);
float para_h(ui::Ui& ui, std::string_view text, const ui::FontId& font, float wrap_width);
void para(Painter& p, std::string_view text, const ui::FontId& font, Color color, Vec2 top_left, float wrap_width);
void rrect(Painter& p, const Rect& r, Color color, float radius);
void pebble(Painter& p, const Rect& r, Color color, float radius, float strength);
void arc(Painter& p, Color color, Vec2 centre, float radius, float from, float to);
// The arc's points: about one segment per 3 points of length, at least 6 segments.
std::vector<Vec2> arc_points(Vec2 centre, float radius, float from, float to);
void poly(Painter& p, const std::vector<Vec2>& points, Color color, float width);
void fill(Painter& p, const std::vector<Vec2>& points, Color color);
void mark(Painter& p, Color color, Vec2 centre, float size);
void spinner(Painter& p, Color color, Vec2 centre, float size, double time);
// Opacity of each spinner tick in the order of quads 2..7 (index 0 is quad 2).
std::vector<float> spinner_ticks(double time);

struct DisplayText {
    ui::Texture texture;
    int width = 0, height = 0;
};
std::optional<DisplayText> display_text(ui::Ui& ui, std::string_view text, float size);
std::string xml_escape(std::string_view text);
// The SVG document of a headline, W x H pixels, at font size px with margin m.
std::string display_document(std::string_view text, int w, int h, uint32_t px, int m);
bool display_cached(std::string_view text, uint32_t px);

std::optional<ui::Texture> logo_svg(ui::Ui& ui, std::string_view name, std::string_view svg, float size);
// The brand mark of that name embedded at build time (an SVG document), or empty when there is none.
std::string_view embedded_logo(std::string_view name);

// The line-art stand-in for an icon the sprite cannot give.
void fallback(Painter& p, Icon icon, Color color, Vec2 c, float s);

}  // namespace desk::glass
