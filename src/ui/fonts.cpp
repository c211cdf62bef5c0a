// Font families resolved through fontconfig and baked with FreeType into ImGui's atlas.
#include "ui/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <imgui.h>
#include <imgui_freetype.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "kit/fs.hpp"

namespace ui {

namespace {

// Every character the interface prints: Latin, Greek and Cyrillic, punctuation (· … › ×), arrows
// (↗ ⇧), technical symbols (⌘ ⌥ ⌃), box drawing, shapes, symbols and dingbats (✓).
static_assert(sizeof(ImWchar) == 4, "the toolkit must be built with 32-bit characters (IMGUI_USE_WCHAR32)");
constexpr ImWchar kRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2100, 0x214F,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x2500, 0x25FF, 0x2600, 0x26FF,
    0x2700, 0x27BF, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};

// Every family is baked at least at this size, Latin-1 only, so text asked in a family draws in its own
// face, scaled, from the first frame it is asked for (another family would stand in otherwise).
constexpr float kStandInPoints = 13.0f;

std::mutex& fc_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// ---- bakes ---------------------------------------------------------------------------------------

// An atlas and the faces lent to it: it is told it owns them, so it copies none, and is told otherwise
// before it could free them. Its pixels are its own coverage bytes (TexPixelsAlpha8), made on the bake's
// thread and uploaded as they are.
struct FontBook::Baked {
    ImFontAtlas atlas;
    std::vector<Bytes> lent;

    void release() {
        for (ImFontConfig& cfg : atlas.ConfigData)
            for (const auto& bytes : lent)
                if (cfg.FontData == bytes->data()) cfg.FontDataOwnedByAtlas = false;
        lent.clear();
    }
    ~Baked() { release(); }
};

// A bake's inputs are copied when it starts, so its work touches nothing of the book and may run on any
// thread; its results wait under the mutex until the book lands them between frames.
struct FontBook::Bake {
    struct Face {
        Key key;
        std::vector<Source> sources;  // data null: read the file
        bool stand_in = false;        // Latin-1 from the first faces only
    };
    std::vector<Key> keys;
    std::vector<Face> faces;
    std::vector<ImWchar> ranges;
    bool quick = false;
    bool partial = false;  // quick, or without the stand-ins: the next bake follows at once
    float pixels_per_point = 1;

    std::mutex mutex;
    std::condition_variable finishing;
    bool done = false;
    std::unique_ptr<Baked> made;
    std::map<Key, ImFont*> fonts, stand_ins;
    std::vector<std::pair<std::string, Bytes>> read;  // files read for it

    bool finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        finishing.wait(lock, [this] { return done; });
    }
    void run() {
        std::unique_ptr<Baked> baked;
        std::map<Key, ImFont*> made_fonts, made_stand_ins;
        std::vector<std::pair<std::string, Bytes>> files;
        try {
            baked = build(made_fonts, made_stand_ins, files);
        } catch (...) {
            baked.reset();  // reported as a bake that made nothing
        }
        std::lock_guard<std::mutex> lock(mutex);
        made = std::move(baked);
        fonts = std::move(made_fonts);
        stand_ins = std::move(made_stand_ins);
        read = std::move(files);
        done = true;
        finishing.notify_all();
    }

  private:
    std::unique_ptr<Baked> build(std::map<Key, ImFont*>& out, std::map<Key, ImFont*>& out_stand_ins,
                                 std::vector<std::pair<std::string, Bytes>>& files) {
        static constexpr ImWchar kLatin1[] = {0x0020, 0x00FF, 0xFFFD, 0xFFFD, 0};
        // A stand-in's index stops at ÿ: one reaching U+FFFD is 65,000 entries long, and text that needs
        // the replacement character draws "?" until its own size lands.
        static constexpr ImWchar kStandInGlyphs[] = {0x0020, 0x00FF, 0};
        auto baked = std::make_unique<Baked>();
        ImFontAtlas* atlas = &baked->atlas;
        atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        atlas->FontBuilderFlags = 0;
        atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
        auto file = [&](const Source& src) -> Bytes {
            if (src.data || src.path.empty()) return src.data;
            for (auto& [path, data] : files)
                if (path == src.path) return data;
            auto text = kit::fs::read(src.path);
            Bytes bytes;
            if (text && !text->empty()) bytes = std::make_shared<std::vector<unsigned char>>(text->begin(), text->end());
            files.emplace_back(src.path, bytes);
            return bytes;
        };
        for (auto& face : faces) {
            const bool latin1 = quick || face.stand_in;
            const ImWchar* glyphs = face.stand_in ? kStandInGlyphs : latin1 ? kLatin1 : ranges.data();
            float px = std::max(1.0f, std::round(face.key.second * 0.5f * pixels_per_point));
            ImFont* font = nullptr;
            bool merge = false;
            int used = 0;
            for (auto& src : face.sources) {
                // Latin-1 comes from a family's first faces; the symbol faces behind them add nothing to it.
                if (latin1 && used == 2) break;
                auto data = file(src);
                if (!data || data->empty()) continue;
                ++used;
                baked->lent.push_back(data);
                ImFontConfig cfg;
                cfg.FontDataOwnedByAtlas = true;
                cfg.MergeMode = merge;
                cfg.OversampleH = 1;
                cfg.OversampleV = 1;
                cfg.PixelSnapH = false;
                ImFont* f = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data->data()), int(data->size()), px,
                                                        &cfg, glyphs);
                if (!merge) font = f;
                merge = true;
            }
            if (!font) {  // no usable file: ImGui's own font keeps text visible
                ImFontConfig cfg;
                cfg.SizePixels = px;
                font = atlas->AddFontDefault(&cfg);
            }
            (face.stand_in ? out_stand_ins : out)[face.key] = font;
        }
        // The coverage bytes stay in the atlas: they are what the font texture holds.
        unsigned char* alpha = nullptr;
        int w = 0, h = 0;
        atlas->GetTexDataAsAlpha8(&alpha, &w, &h);
        return baked;
    }
};


FontBook::~FontBook() = default;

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
    found_.font = nullptr;
    ppp_ = 0;  // drop stale bakes of a replaced family at the next rebuild
}

void FontBook::add_family_data(const std::string& name, std::shared_ptr<const std::vector<unsigned char>> data,
                               const std::vector<std::string>& fallback_files) {
    Family fam;
    if (data && !data->empty()) fam.sources.push_back({"", std::move(data)});
    for (auto& f : fallback_files)
        if (readable_file(f)) fam.sources.push_back({f, nullptr});
    families_[name] = std::move(fam);
    found_.font = nullptr;
    ppp_ = 0;
}

bool FontBook::has_family(const std::string& name) const { return families_.count(name) > 0; }

int FontBook::quantize(float size) { return std::max(2, int(std::lround(size * 2.0f))); }

bool FontBook::baked(const FontId& id) const { return fonts_.count({id.family, quantize(id.size)}) > 0; }

ImFont* FontBook::font(const FontId& id) {
    const int size = quantize(id.size);
    if (found_.font && found_.size == size && found_.family == id.family) return found_.font;
    Key key{families_.count(id.family) ? id.family : std::string(kSans), size};
    if (auto it = fonts_.find(key); it != fonts_.end()) {
        found_.family = id.family;
        found_.size = size;
        found_.font = it->second;
        return it->second;
    }
    const bool asked = std::find(wanted_.begin(), wanted_.end(), key) != wanted_.end() ||
                       (running_ && std::find(running_->keys.begin(), running_->keys.end(), key) != running_->keys.end());
    if (!asked) wanted_.push_back(key);
    // Stand-in for this frame: the nearest size of the same family (every family has one), else anything.
    ImFont* best = nullptr;
    int best_d = 1 << 30;
    for (const auto* baked : {&fonts_, &stand_ins_})
        for (auto& [k, f] : *baked) {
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
    return script_work_waiting() || atlas_wanted(pixels_per_point);
}

bool FontBook::atlas_wanted(float pixels_per_point) const {
    if (running_) return running_->finished();
    return !wanted_.empty() || partial_ || std::fabs(pixels_per_point - ppp_) > 1e-4f || fonts_.empty();
}

std::vector<float> FontBook::baked_pixel_sizes() const {
    std::vector<float> out;
    for (auto& [k, f] : fonts_) out.push_back(f->FontSize);
    return out;
}

bool FontBook::update(float pixels_per_point) {
    bool changed = false;
    if (current_) changed |= update_scripts(pixels_per_point);
    if (running_) {
        if (!current_)
            running_->wait();  // the first bake, started ahead: nothing to draw with until it lands
        else if (!running_->finished())
            return changed;
        land();
        changed = true;
    }
    if (!atlas_wanted(pixels_per_point)) return changed;
    start_bake(pixels_per_point);
    if (running_->finished()) {  // baked right away
        land();
        changed = true;
    }
    return changed;
}

ImFontAtlas* FontBook::atlas() const { return current_ ? &current_->atlas : nullptr; }

const ImFontAtlas* FontBook::waiting_atlas() const {
    if (!running_ || !running_->finished()) return nullptr;
    // Done and under no thread any more: what it made is only read until it lands.
    return running_->made ? &running_->made->atlas : nullptr;
}

void FontBook::release_atlas() {
    if (current_) current_->release();
}

void FontBook::bake_ahead(float pixels_per_point, bool every_family) {
    if (baker_ && !current_ && !running_) start_bake(pixels_per_point, true, every_family);
}

void FontBook::start_bake(float pixels_per_point, bool ahead, bool stand_ins) {
    std::vector<Key> keys;
    for (auto& [k, f] : fonts_)
        if (families_.count(k.first)) keys.push_back(k);
    for (auto& k : wanted_)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    wanted_.clear();
    const bool quick = quick_first_ && rebuilds_ == 0 && keys.empty();
    if (keys.empty()) keys.push_back({kSans, quantize(13.0f)});

    auto bake = std::make_shared<Bake>();
    bake->keys = keys;
    bake->quick = quick;
    bake->partial = quick || !stand_ins;
    bake->pixels_per_point = pixels_per_point;
    bake->ranges = ranges_;
    std::vector<Bake::Face> faces;
    for (auto& key : keys) faces.push_back({key, {}, false});
    // A family with no size in this bake gets a small one, for its text to stand in with.
    for (auto& family : families_) {
        const std::string& name = family.first;
        if (stand_ins && std::none_of(keys.begin(), keys.end(), [&](const Key& k) { return k.first == name; }))
            faces.push_back({{name, quantize(kStandInPoints)}, {}, true});
    }
    for (auto& face : faces) {
        for (auto& src : families_[face.key.first].sources) {
            Bytes data = src.data;
            if (!data) {
                auto it = files_.find(src.path);
                if (it != files_.end()) data = it->second;
            }
            face.sources.push_back({src.path, data});
        }
        bake->faces.push_back(std::move(face));
    }
    running_ = bake;
    // The first bake runs here, unless started ahead: until it lands there is nothing to draw with.
    if (baker_ && (current_ || ahead))
        baker_([bake] { bake->run(); });
    else
        bake->run();
}

void FontBook::land() {
    std::shared_ptr<Bake> bake = std::move(running_);
    std::lock_guard<std::mutex> lock(bake->mutex);
    for (auto& [path, data] : bake->read) files_.emplace(path, data);
    if (!bake->made) return;  // the bake failed: the sizes are asked for again when next drawn
    current_ = std::move(bake->made);
    fonts_ = std::move(bake->fonts);
    stand_ins_ = std::move(bake->stand_ins);
    found_.font = nullptr;
    ppp_ = bake->pixels_per_point;
    partial_ = bake->partial;
    ++rebuilds_;
}

}  // namespace ui
