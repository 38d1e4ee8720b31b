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

} // namespace vantora
