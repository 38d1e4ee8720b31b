#include "platform/UnicodeText.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace vantora {

std::size_t graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return text.size();
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
        if (U_SUCCESS(status)) {
            ubrk_first(breaks);
            while (ubrk_next(breaks) != UBRK_DONE) ++count;
        } else {
            count = text.size();
        }
        ubrk_close(breaks);
    } else {
        count = text.size();
    }
    utext_close(utext);
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    if (text.size() <= count) return text;  // never more characters than bytes
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return text.substr(0, count);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    std::string_view prefix = text.substr(0, count);
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
        if (U_SUCCESS(status)) {
            ubrk_first(breaks);
            int32_t end = 0;
            std::size_t taken = 0;
            while (taken < count) {
                const int32_t next = ubrk_next(breaks);
                if (next == UBRK_DONE) break;
                end = next;
                ++taken;
            }
            // UTF-8 text: the iterator's offsets are byte offsets.
            prefix = taken < count ? text : text.substr(0, static_cast<std::size_t>(end));
        }
        ubrk_close(breaks);
    }
    utext_close(utext);
    return prefix;
}

} // namespace vantora
