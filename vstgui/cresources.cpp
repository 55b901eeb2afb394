#include <string>

#include "vstgui/cdrawcontext.h"

namespace VSTGUI {

namespace {
ResourceProvider provider = nullptr;
}  // namespace

void setResourceProvider(ResourceProvider newProvider) { provider = newProvider; }

std::span<const unsigned char> findResource(std::string_view fileName) {
    if (!provider) return {};
    std::string upper(fileName);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return provider(upper);
}

CFontDesc* defaultFont() {
    // Holds its first reference for the whole process, so it never goes.
    static CFontDesc font("Arial", 12);
    return &font;
}

}  // namespace VSTGUI
