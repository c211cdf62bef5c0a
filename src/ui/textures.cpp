// Texture handles and the headless texture manager.
#include "ui/textures.hpp"

namespace ui {

Texture::Slot::~Slot() {
    if (auto m = manager.lock()) m->release(id);
}

void Texture::update(const Image& image) {
    if (!slot_) return;
    if (auto m = slot_->manager.lock()) {
        m->update(slot_->id, image);
        slot_->width = image.width;
        slot_->height = image.height;
    }
}

Texture make_texture(const std::shared_ptr<TextureManager>& manager, const std::string& name, const Image& image,
                     const TextureOptions& options) {
    Texture t;
    if (!manager) return t;
    t.slot_ = std::make_shared<Texture::Slot>();
    t.slot_->manager = manager;
    t.slot_->id = manager->create(name, image, options);
    t.slot_->width = image.width;
    t.slot_->height = image.height;
    return t;
}

TextureId NullTextureManager::create(const std::string&, const Image& image, const TextureOptions&) {
    ++live_;
    ++created_;
    images_[next_] = image;
    return next_++;
}
void NullTextureManager::update(TextureId id, const Image& image) {
    ++updates_;
    if (auto it = images_.find(id); it != images_.end()) it->second = image;
}
void NullTextureManager::release(TextureId id) {
    --live_;
    images_.erase(id);
}
const Image* NullTextureManager::image(TextureId id) const {
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : &it->second;
}

}  // namespace ui
