// The provider marks of the model picker: the makers' own marks embedded at build time, rasterised
// through the drawing kit's logo cache. A maker without one there gets none (the picker then draws
// the product mark).
#include "desk/glass/glass.hpp"
#include "desk/menus/menus.hpp"

namespace desk::menus {

std::string_view logo_svg(std::string_view name) { return glass::embedded_logo(name); }

}  // namespace desk::menus
