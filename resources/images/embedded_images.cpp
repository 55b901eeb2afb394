#include "resources/images/embedded_images.h"

namespace brannowick::images {

std::span<const unsigned char> find(std::string_view resourceName) {
    for (std::size_t i = 0; i < detail::tableSize; ++i)
        if (detail::table[i].name == resourceName) return detail::table[i].bytes;
    return {};
}

}  // namespace brannowick::images
