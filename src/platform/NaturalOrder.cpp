/*
 * Compares two names from left to right, byte by byte, except where both have a digit at the
 * current position: there the whole digit runs are compared as numbers. The first difference
 * decides, and a name that is the beginning of the other sorts first.
 */
#include "platform/NaturalOrder.hpp"

#include <glib.h>

namespace vantora {

int compareNaturally(std::string_view a, std::string_view b, LetterCase letterCase) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
            while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, so nothing is converted
            // and long runs cannot overflow: "9" against "10" is length 1 against 2, giving -1.
            if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
            if (int order = runA.compare(runB)) return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (letterCase == LetterCase::ignored) {
            ca = static_cast<unsigned char>(g_ascii_tolower(static_cast<char>(ca)));
            cb = static_cast<unsigned char>(g_ascii_tolower(static_cast<char>(cb)));
        }
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

} // namespace vantora
