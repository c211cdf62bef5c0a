// Font families resolved through fontconfig and baked with FreeType into ImGui's atlas.
#include "ui/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "kit/fs.hpp"

namespace ui {

namespace {

// Every character the interface prints: Latin, Greek and Cyrillic, punctuation (· … › ×), arrows
// (↗ ⇧), technical symbols (⌘ ⌥ ⌃), box drawing, shapes, symbols and dingbats (✓).
constexpr unsigned short kRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x2500, 0x25FF, 0x2600, 0x26FF,
    0x2700, 0x27BF, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};

std::mutex& fc_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

FontBook::FontBook() : ranges_(std::begin(kRanges), std::end(kRanges)) {
    auto chain = [](const std::string& primary) {
        std::vector<std::string> files;
        if (auto f = find_system_font(primary); !f.empty()) files.push_back(f);
        for (auto& f : symbol_fallbacks()) files.push_back(f);
        return files;
    };
    add_family(kSans, chain("DejaVu Sans"));
    add_family(kSansBold, chain("DejaVu Sans:bold"));
    add_family(kSerif, chain("DejaVu Serif"));
    add_family(kMono, chain("DejaVu Sans Mono"));
}

FontBook::~FontBook() = default;

std::string FontBook::find_system_font(const std::string& pattern) {
    std::lock_guard<std::mutex> lock(fc_mutex());
    // Fontconfig reads its configuration once per process, so an answer holds for the process too;
    // start-up asks for the same faces many times.
    static std::map<std::string, std::string> answers;
    if (auto it = answers.find(pattern); it != answers.end()) return it->second;
    if (!FcInit()) return "";
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!pat) return "";
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    std::string path;
    if (match) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    answers[pattern] = path;
    return path;
}

std::vector<std::string> FontBook::symbol_fallbacks() {
    std::vector<std::string> out;
    for (const char* name : {"DejaVu Sans", "Noto Sans Symbols", "Noto Sans Symbols2", "Noto Sans Math"}) {
        auto f = find_system_font(name);
        if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    }
    return out;
}

namespace {

// A face file is read when a size of its family is first baked; until then a readable file will do.
bool readable_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

void FontBook::add_family(const std::string& name, const std::vector<std::string>& files) {
    Family fam;
    for (auto& f : files)
        if (readable_file(f)) fam.sources.push_back({f, nullptr});
    families_[name] = std::move(fam);
    ppp_ = 0;  // drop stale bakes of a replaced family at the next rebuild
}

void FontBook::add_family_data(const std::string& name, std::shared_ptr<const std::vector<unsigned char>> data,
                               const std::vector<std::string>& fallback_files) {
    Family fam;
    if (data && !data->empty()) fam.sources.push_back({"", std::move(data)});
    for (auto& f : fallback_files)
        if (readable_file(f)) fam.sources.push_back({f, nullptr});
    families_[name] = std::move(fam);
    ppp_ = 0;
}

bool FontBook::has_family(const std::string& name) const { return families_.count(name) > 0; }

std::shared_ptr<const std::vector<unsigned char>> FontBook::file_data(const std::string& path) {
    if (path.empty()) return nullptr;
    auto it = files_.find(path);
    if (it == files_.end()) {
        auto text = kit::fs::read(path);
        std::shared_ptr<const std::vector<unsigned char>> bytes;
        if (text && !text->empty()) bytes = std::make_shared<std::vector<unsigned char>>(text->begin(), text->end());
        it = files_.emplace(path, bytes).first;
    }
    return it->second;
}

void FontBook::release_atlas() {
    if (atlas_) {
        for (ImFontConfig& cfg : atlas_->ConfigData)
            for (const auto& bytes : lent_)
                if (cfg.FontData == bytes->data()) cfg.FontDataOwnedByAtlas = false;
    }
    lent_.clear();
}

int FontBook::quantize(float size) { return std::max(2, int(std::lround(size * 2.0f))); }

bool FontBook::baked(const FontId& id) const { return fonts_.count({id.family, quantize(id.size)}) > 0; }

ImFont* FontBook::font(const FontId& id) {
    Key key{families_.count(id.family) ? id.family : std::string(kSans), quantize(id.size)};
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    if (std::find(wanted_.begin(), wanted_.end(), key) == wanted_.end()) wanted_.push_back(key);
    // Stand-in for this frame: the nearest size of the same family, else anything baked.
    ImFont* best = nullptr;
    int best_d = 1 << 30;
    for (auto& [k, f] : fonts_) {
        int d = std::abs(k.second - key.second) + (k.first == key.first ? 0 : 100000);
        if (d < best_d) best_d = d, best = f;
    }
    return best;
}

Vec2 FontBook::measure(const FontId& id, std::string_view text, float wrap_width) {
    ImFont* f = font(id);
    if (!f) return {};
    ImVec2 s = f->CalcTextSizeA(id.size, FLT_MAX, wrap_width > 0 ? wrap_width : 0.0f, text.data(),
                                text.data() + text.size());
    return {s.x, s.y};
}

bool FontBook::needs_rebuild(float pixels_per_point) const {
    return !wanted_.empty() || partial_ || std::fabs(pixels_per_point - ppp_) > 1e-4f || fonts_.empty();
}

std::vector<float> FontBook::baked_pixel_sizes() const {
    std::vector<float> out;
    for (auto& [k, f] : fonts_) out.push_back(f->FontSize);
    return out;
}

void FontBook::rebuild(ImFontAtlas* atlas, float pixels_per_point) {
    std::vector<Key> keys;
    for (auto& [k, f] : fonts_)
        if (families_.count(k.first)) keys.push_back(k);
    for (auto& k : wanted_)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    const bool quick = quick_first_ && rebuilds_ == 0 && keys.empty();
    static constexpr unsigned short kLatin1[] = {0x0020, 0x00FF, 0xFFFD, 0xFFFD, 0};
    const unsigned short* ranges = quick ? kLatin1 : ranges_.data();
    partial_ = quick;
    if (keys.empty()) keys.push_back({kSans, quantize(13.0f)});
    wanted_.clear();
    fonts_.clear();

    if (atlas_ == atlas) release_atlas();
    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = 0;
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (auto& key : keys) {
        const Family& fam = families_[key.first];
        float px = std::max(1.0f, std::round(key.second * 0.5f * pixels_per_point));
        ImFont* font = nullptr;
        bool merge = false;
        int used = 0;
        for (auto& src : fam.sources) {
            // Latin-1 comes from a family's first faces; the symbol faces behind them add nothing to it.
            if (quick && used == 2) break;
            auto data = src.data ? src.data : file_data(src.path);
            if (!data || data->empty()) continue;
            ++used;
            lent_.push_back(data);
            ImFontConfig cfg;
            // The book keeps the bytes for later rebuilds; told it owns them, the atlas does not copy
            // every face for every size (release_atlas takes that back before it could free them).
            cfg.FontDataOwnedByAtlas = true;
            cfg.MergeMode = merge;
            cfg.OversampleH = 1;
            cfg.OversampleV = 1;
            cfg.PixelSnapH = false;
            ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data->data()), int(data->size()), px,
                                                    &cfg, ranges);
            if (!merge) font = f;
            merge = true;
        }
        if (!font) {  // no usable file: ImGui's own font keeps text visible
            ImFontConfig cfg;
            cfg.SizePixels = px;
            font = atlas->AddFontDefault(&cfg);
        }
        fonts_[key] = font;
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The renderer blends premultiplied: white glyph coverage becomes (a, a, a, a).
    for (size_t i = 0, n = size_t(w) * h * 4; i < n; i += 4) pixels[i] = pixels[i + 1] = pixels[i + 2] = pixels[i + 3];
    atlas_ = atlas;
    ppp_ = pixels_per_point;
    ++rebuilds_;
}

}  // namespace ui
