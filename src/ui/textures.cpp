// Texture handles and the headless texture manager.
#include "ui/textures.hpp"

#include <algorithm>

namespace ui {

// Ties a texture's lifetime to shared handles: copies of a Texture share one Slot, and when the
// last goes the slot releases its id. The slot holds the manager weakly, so a handle may outlive
// it and then does nothing. The factory functions get an id from the manager and wrap it, and
// updates run from handle to slot to manager. The null manager keeps pixels in memory and counts
// calls and bytes.
Texture::Slot::~Slot() {
    if (auto m = manager.lock()) m->release(id);
}

void Texture::update(const Image& image) {
    if (!slot_) return;
    if (auto m = slot_->manager.lock()) {
        m->update(slot_->id, image);
        // The slot's size must follow the image, since size() and the range check in
        // update_coverage() read it.
        slot_->width = image.width;
        slot_->height = image.height;
    }
}

void Texture::update_coverage(int first_row, int rows, const uint8_t* coverage) {
    // The band must lie inside the texture: at height 64, four rows from row 60 pass, five are
    // dropped.
    if (!slot_ || first_row < 0 || rows <= 0 || first_row + rows > slot_->height) return;
    if (auto m = slot_->manager.lock()) m->update_coverage(slot_->id, slot_->width, first_row, rows, coverage);
}

Texture Texture::held(const std::shared_ptr<TextureManager>& manager, TextureId id, int width, int height) {
    Texture t;
    t.slot_ = std::make_shared<Texture::Slot>();
    t.slot_->manager = manager;
    t.slot_->id = id;
    t.slot_->width = width;
    t.slot_->height = height;
    return t;
}

Texture make_texture(const std::shared_ptr<TextureManager>& manager, const std::string& name, const Image& image,
                     const TextureOptions& options) {
    if (!manager) return {};
    return Texture::held(manager, manager->create(name, image, options), image.width, image.height);
}

Texture make_coverage_texture(const std::shared_ptr<TextureManager>& manager, const std::string& name, int width,
                              int height, const TextureOptions& options) {
    if (!manager) return {};
    return Texture::held(manager, manager->create_coverage(name, width, height, options), width, height);
}

TextureId NullTextureManager::create(const std::string&, const Image& image, const TextureOptions&) {
    ++live_;
    ++created_;
    uploaded_ += image.rgba.size();
    images_[next_] = image;
    // Both kinds of texture draw from this counter, which starts at 1, so 0 stays the id of an
    // empty handle.
    return next_++;
}
void NullTextureManager::update(TextureId id, const Image& image) {
    ++updates_;
    uploaded_ += image.rgba.size();
    if (auto it = images_.find(id); it != images_.end()) it->second = image;
}
TextureId NullTextureManager::create_coverage(const std::string&, int width, int height, const TextureOptions&) {
    ++live_;
    ++created_;
    coverage_[next_].assign(size_t(width) * size_t(height), 0);
    return next_++;
}
void NullTextureManager::update_coverage(TextureId id, int width, int first_row, int rows, const uint8_t* coverage) {
    ++updates_;
    // One byte a pixel: at width 100, three rows from row 2 fill bytes 200 to 499.
    const size_t at = size_t(first_row) * size_t(width), n = size_t(rows) * size_t(width);
    uploaded_ += n;
    if (auto it = coverage_.find(id); it != coverage_.end() && at + n <= it->second.size())
        std::copy(coverage, coverage + n, it->second.begin() + std::ptrdiff_t(at));
}
void NullTextureManager::release(TextureId id) {
    --live_;
    images_.erase(id);
    coverage_.erase(id);
}
const Image* NullTextureManager::image(TextureId id) const {
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : &it->second;
}
const std::vector<uint8_t>* NullTextureManager::coverage(TextureId id) const {
    auto it = coverage_.find(id);
    return it == coverage_.end() ? nullptr : &it->second;
}

}  // namespace ui
