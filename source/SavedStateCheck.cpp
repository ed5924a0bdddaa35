#include "SavedStateCheck.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string_view>

namespace
{
// Well-formed UTF-8 up to the end of the text or its first zero byte: every sequence complete, its continuation
// bytes of the form 10xxxxxx, no overlong forms and no surrogates. (The framework's own check accepts a lead byte
// followed by anything in range.)
bool isWellFormedUtf8 (const unsigned char* text, size_t size)
{
    for (size_t i = 0; i < size && text[i] != 0;)
    {
        const unsigned char lead = text[i];
        const int extra = lead < 0x80 ? 0 : lead < 0xc2 ? -1 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : lead < 0xf5 ? 3 : -1;
        if (extra < 0 || i + (size_t) extra >= size)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((text[i + (size_t) k] & 0xc0) != 0x80)
                return false;
        if (extra > 0)
        {
            const unsigned char second = text[i + 1];
            if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90)
                || (lead == 0xf4 && second >= 0x90))
                return false;
        }
        i += (size_t) extra + 1;
    }
    return true;
}

// No processing instruction but the declaration at the start. (The framework's XML reader loops for ever on one
// that is followed by text inside an element; no state this plug-in saves has one.)
bool hasNoInnerProcessingInstruction (std::string_view text)
{
    text = text.substr (0, text.find ('\0'));
    const auto start = std::min (text.find_first_not_of (" \t\r\n"), text.size());
    const auto afterDeclaration = text.compare (start, 2, "<?") == 0 ? text.find ("?>", start + 2) : start;
    return afterDeclaration == std::string_view::npos || text.find ("<?", afterDeclaration) == std::string_view::npos;
}

} // namespace

// The framework's decoder parses whatever text a cut-off block still holds, so a block shorter than the length its
// own header gives has lost data and is ignored as a whole. Its XML reader also steps over the bytes that a UTF-8
// lead byte announces without looking at them, past the end of the text, so text that is not well-formed UTF-8 is
// ignored too, and so is text it would never finish reading.
bool SavedStateCheck::isReadable (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (data == nullptr || sizeInBytes < headerBytes)
        return false;
    const auto textBytes = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (textBytes > (juce::uint32) (sizeInBytes - headerBytes))
        return false;
    const auto* text = static_cast<const char*> (data) + headerBytes;
    return isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), textBytes)
        && hasNoInnerProcessingInstruction ({ text, textBytes });
}
