// The panel's PNG images, compiled in.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brannowick::images {

/// The PNG bytes of an image by its upper-case resource name ("HIT.PNG");
/// empty when there is no such image. Fits VSTGUI::setResourceProvider.
std::span<const unsigned char> find(std::string_view resourceName);

namespace detail {
struct EmbeddedImage {
    std::string_view name;
    std::span<const unsigned char> bytes;
};
extern const EmbeddedImage table[];
extern const std::size_t tableSize;
}  // namespace detail

}  // namespace brannowick::images
