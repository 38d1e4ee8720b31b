/*
 * Ranks the direct subfolders of a directory by how closely their names resemble a project name.
 * suggestions lists the directory and hands the candidate names to score, which runs both names
 * through normalized and compares them for equality, then containment, then a single edit. Length
 * limits count user-perceived characters, while the edit distance works on code points. The ICU
 * transliterators inside normalized are built on the first call and shared by later ones.
 */
#include "review/FixProjectDiscovery.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vantora::FixProjectDiscovery {

namespace {

// The number of user-perceived characters.
std::size_t graphemes(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator the code point count stands in; it is higher where a base letter
    // and its marks form one character.
    if (U_FAILURE(status)) return static_cast<std::size_t>(text.countChar32());
    it->setText(text);
    std::size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::vector<UChar32> scalars(const icu::UnicodeString& text) {
    std::vector<UChar32> out;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) out.push_back(text.char32At(i));
    return out;
}

// Levenshtein distance kept in a single row: before round i, row[j] is the cost of turning the
// first i - 1 elements of a into the first j of b. diagonal holds what row[j - 1] was before this
// round overwrote it. For "shops" and "shop" the result is 1, one deletion.
std::size_t editDistance(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string normalized(const std::string& text) {
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
    static std::once_flag once;
    static std::unique_ptr<icu::Transliterator> toLatin;
    static std::unique_ptr<icu::Transliterator> fold;
    // A transliterator that cannot be created stays null for the rest of the process, so later
    // calls skip its step as well.
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        toLatin.reset(icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) toLatin.reset();
        status = U_ZERO_ERROR;
        fold.reset(icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) fold.reset();
    });
    if (toLatin) {
        icu::UnicodeString latin = value;
        toLatin->transliterate(latin);
        if (!latin.isEmpty()) value = latin;
    }
    if (fold) fold->transliterate(value);  // diacritics
    value.foldCase();
    icu::UnicodeString kept;
    for (UChar32 c : scalars(value)) {
        if (u_isalnum(c) || u_getIntPropertyValue(c, UCHAR_GENERAL_CATEGORY_MASK) & U_GC_M_MASK) kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

int score(const std::string& projectName, const std::string& folderName) {
    const std::string p = normalized(projectName), f = normalized(folderName);
    const icu::UnicodeString P = icu::UnicodeString::fromUTF8(p), F = icu::UnicodeString::fromUTF8(f);
    const std::size_t pLength = graphemes(P), fLength = graphemes(F);
    if (pLength < 3 || fLength < 3) return 0;
    if (p == "untitled" || p == "project" || p == "newproject") return 0;
    if (p == f) return 100;
    // "shop" against "myshop-web" gives 70, since the hyphen is dropped and "myshopweb" contains
    // "shop". "app" against "myapp" is too short for this case and ends at 0 below, because the
    // lengths differ by 2.
    if (pLength >= 4 && f.find(p) != std::string::npos) return 70;
    if ((pLength > fLength ? pLength - fLength : fLength - pLength) > 1) return 0;
    return editDistance(scalars(P), scalars(F)) == 1 ? 50 : 0;
}

std::vector<std::filesystem::path> suggestions(const std::string& projectName, const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::path, int>> ranked;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) return {};
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name[0] == '.') continue;
        // symlink_status does not follow links, so a link to a folder is skipped just as a file
        // is.
        std::error_code statusError;
        const auto status = fs::symlink_status(path, statusError);
        if (statusError || status.type() != fs::file_type::directory) continue;
        const int value = score(projectName, name);
        if (value >= 1) ranked.emplace_back(path, value);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first.string() < b.first.string();
    });
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) out.push_back(ranked[i].first);
    return out;
}

} // namespace vantora::FixProjectDiscovery
