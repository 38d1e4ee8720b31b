/*
 * Walks a project folder, holds the accepted source texts in memory and derives pages, links,
 * style values and component candidates from them by regular expressions, not by parsing. The walk
 * fills a map from root-relative path to text; the paths then decide the framework and the routes,
 * which must exist before links and page usage can be attached to them. Files are analysed
 * independently, possibly on several threads that share the compiled patterns. Afterwards a search
 * from each page along the resolved imports joins the results per file into one snapshot.
 */
#include "project/WebProjectScanner.hpp"

#include "model/ProjectStorage.hpp"
#include "platform/Task.hpp"
#include "platform/UnicodeText.hpp"

#include <unicode/coll.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantora::WebProjectScanner {

namespace {

// ---------------------------------------------------------------------------------------------
// Patterns, compiled once for the process (an ICU pattern is immutable and may be shared by
// threads; each search makes its own matcher).

constexpr const char16_t* maskCommentsPattern =
    uR"re("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|`(?:\\.|[^`\\])*`|//[^\n]*|/\*[\s\S]*?\*/)re";
constexpr const char16_t* maskAllPattern =
    uR"re(//[^\n]*|/\*[\s\S]*?\*/|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|`(?:\\.|[^`\\])*`)re";
// Group 1 is the path of an import or export statement, group 2 that of a call: `import A from
// "./A"` fills group 1, `require("./A")` fills group 2. One of them is empty in every match.
constexpr const char16_t* importPattern =
    uR"re(\b(?:import|export)\s+(?:[^;\n]*?\s+from\s*)?["']([^"']+)["']|\b(?:import|require)\s*\(\s*["']([^"']+)["']\s*\))re";
constexpr const char16_t* pageReferencePattern = uR"re(<(?:script|link)\b[^>]*\b(?:src|href)=["']([^"']+)["'])re";
constexpr const char16_t* linkPattern = uR"re(\bhref\s*=\s*(?:\{\s*)?["'](/[^"']*)["'])re";
constexpr const char16_t* customPropertyPattern = uR"re((--[\w-]+)\s*:\s*([^;{}]+))re";
// A property counts only at the start of a line or after ";" or "{". In `.a:hover { color: red }`
// this finds "color" and not "a".
constexpr const char16_t* declarationPattern = uR"re((?:^|[;{])\s*([A-Za-z-]+)\s*:\s*([^;{}]+))re";
constexpr const char16_t* colourPattern = uR"re((#[0-9A-Fa-f]{3,8}\b|(?:rgb|hsl)a?\([^)]*\)))re";
constexpr const char16_t* colourConstantPattern =
    uR"re(\b(?:const|let)\s+([A-Z][A-Z0-9_]*)\s*(?::[^=]+)?=\s*[\"'](#[0-9A-Fa-f]{3,8}|(?:rgb|hsl)a?\([^\"']*\))[\"'])re";
constexpr const char16_t* utilityClassPattern =
    uR"re(\b((?:bg|text|border|ring|fill|stroke)-\[(#[0-9A-Fa-f]{3,8})\]))re";
// Only names with a capital first letter count. Group 1 is a function or class name; group 2 is a
// constant that holds an arrow function or a call to memo or forwardRef.
constexpr const char16_t* componentPattern =
    uR"re(\b(?:function|class)\s+([A-Z][A-Za-z0-9_]*)\b|\b(?:const|let)\s+([A-Z][A-Za-z0-9_]*)\s*(?::[^=]+)?=\s*(?:\([^;]*\)\s*(?::[^=]+)?=>|(?:React\.)?(?:memo|forwardRef)\s*\())re";

// Gives null for a pattern that does not compile; a `Search` made from null finds nothing.
std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(pattern, UREGEX_MULTILINE, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

struct Patterns {
    std::unique_ptr<icu::RegexPattern> maskComments = compile(maskCommentsPattern);
    std::unique_ptr<icu::RegexPattern> maskAll = compile(maskAllPattern);
    std::unique_ptr<icu::RegexPattern> imports = compile(importPattern);
    std::unique_ptr<icu::RegexPattern> pageReferences = compile(pageReferencePattern);
    std::unique_ptr<icu::RegexPattern> links = compile(linkPattern);
    std::unique_ptr<icu::RegexPattern> customProperties = compile(customPropertyPattern);
    std::unique_ptr<icu::RegexPattern> declarations = compile(declarationPattern);
    std::unique_ptr<icu::RegexPattern> colours = compile(colourPattern);
    std::unique_ptr<icu::RegexPattern> colourConstants = compile(colourConstantPattern);
    std::unique_ptr<icu::RegexPattern> utilityClasses = compile(utilityClassPattern);
    std::unique_ptr<icu::RegexPattern> components = compile(componentPattern);
};

const Patterns& patterns() {
    // The language guarantees that a local static is built once even when several threads arrive
    // together, so the analysis threads need no lock here.
    static const Patterns compiled;
    return compiled;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// One search of a compiled pattern over a text (which must outlive the search). The matcher's
// backtracking stack is not capped: a long string literal must still be one match, as it is in
// the engine's own tests; the text is at most one file of 300000 bytes.
class Search {
public:
    // A null pattern or a failed matcher leaves `matcher_` null. `next` then returns false at
    // once, and loops over the search need no error path of their own.
    explicit Search(const icu::RegexPattern* pattern) {
        if (!pattern) return;
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(pattern->matcher(status));
        if (U_FAILURE(status)) {
            matcher_.reset();
            return;
        }
        matcher_->setStackLimit(0, status);
    }
    Search(const icu::RegexPattern* pattern, const icu::UnicodeString& text) : Search(pattern) { reset(text); }
    // Searches `text` from its start (kept by reference: it must outlive the search).
    Search& reset(const icu::UnicodeString& text) {
        if (matcher_) matcher_->reset(text);
        return *this;
    }
    bool next() {
        if (!matcher_) return false;
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(status);
        return found && U_SUCCESS(status);
    }
    std::int32_t start() const {
        UErrorCode status = U_ZERO_ERROR;
        // Here and in `end` and `group` the matcher is used without a null check, so call them
        // only after `next` has returned true.
        return matcher_->start(status);
    }
    std::int32_t end() const {
        UErrorCode status = U_ZERO_ERROR;
        return matcher_->end(status);
    }
    // The group's text; empty for a group that took no part.
    icu::UnicodeString group(std::int32_t index) const {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString value = matcher_->group(index, status);
        return U_SUCCESS(status) ? value : icu::UnicodeString();
    }
    std::string groupUTF8(std::int32_t index) const { return utf8(group(index)); }
    std::int32_t groupCount() const { return matcher_ ? matcher_->groupCount() : 0; }

private:
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Blanks comments, and string literals too when `literals` is set. Offsets and line numbers found
// in the result hold for the original text as well.
icu::UnicodeString maskText(const icu::UnicodeString& text, bool literals) {
    const Patterns& p = patterns();
    icu::UnicodeString out(text);
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    Search search(literals ? p.maskAll.get() : p.maskComments.get(), text);
    while (search.next()) {
        const std::int32_t start = search.start(), end = search.end();
        if (end <= start) continue;
        if (!literals) {
            if (end - start < 2 || text.charAt(start) != u'/' ||
                (text.charAt(start + 1) != u'/' && text.charAt(start + 1) != u'*')) {
                continue;
            }
        }
        ranges.emplace_back(start, end);
    }
    if (ranges.empty()) return out;
    // Same length in UTF-16 units: line feeds stay, every other unit becomes a space.
    char16_t* buffer = out.getBuffer(out.length());
    for (const auto& [start, end] : ranges) {
        for (std::int32_t i = start; i < end; ++i) {
            if (buffer[i] != u'\n') buffer[i] = u' ';
        }
    }
    // The string cannot be used between `getBuffer` and this call, which hands the buffer back and
    // sets the unchanged length.
    out.releaseBuffer(text.length());
    return out;
}

// Calls `each(line, number)` for every line of `text` (split at line feeds, counted from 1);
// the line is a read-only alias into `text`.
template <typename Each>
void forEachLine(const icu::UnicodeString& text, Each each) {
    const char16_t* buffer = text.getBuffer();
    const std::int32_t length = text.length();
    std::int32_t start = 0;
    std::int64_t number = 1;
    while (true) {
        std::int32_t end = start;
        while (end < length && buffer[end] != u'\n') ++end;
        // The alias copies nothing, so `each` must not keep the line after it returns. "a\nb\n"
        // gives three calls, the last with an empty line numbered 3; an empty text gives one call.
        const icu::UnicodeString line(false, buffer + start, end - start);
        each(line, number);
        if (end >= length) break;
        start = end + 1;
        ++number;
    }
}

bool contains(const icu::UnicodeString& text, const char16_t* needle) {
    return text.indexOf(icu::UnicodeString(needle)) >= 0;
}

// ---------------------------------------------------------------------------------------------
// Paths

std::string_view lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Gives an empty view for a file in the root. Like its neighbours, it returns a view into the
// argument, which must stay alive as long as the result is used.
std::string_view folderOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Only the last extension goes: "page.test.tsx" gives "page.test", which is therefore not taken
// for a "page" file.
std::string_view stemOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}


bool isScannedExtension(std::string_view ext) {
    // The comparison is case-sensitive, so "App.TSX" is not scanned.
    static constexpr std::string_view scanned[] = {"tsx", "jsx", "ts", "js", "mjs", "css", "scss", "html"};
    return std::find(std::begin(scanned), std::end(scanned), ext) != std::end(scanned);
}

bool isStyleSheet(std::string_view path) {
    const auto ext = extensionOf(lastComponent(path));
    return ext == "css" || ext == "scss";
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". Even an empty path gives one piece, and
// `routePath` relies on that when it calls `back()`.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        pieces.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

// ---------------------------------------------------------------------------------------------
// The walk

struct WalkState {
    Files files;
    // Counts every name that is not hidden, including ignored folders, links and files of other
    // kinds.
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::vector<std::string> warnings;
    bool stopped = false;
};

// Folders deeper than this are not entered: each level holds one open descriptor.
constexpr int maxDepth = 256;

// Owns one descriptor and closes it on every way out, including an exception during the walk.
// Copying is deleted because two owners would close the same number twice. A negative value is
// allowed, so callers can construct first and check afterwards.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The names in a folder, hidden ones left out, in byte order (so a scan is repeatable). False
// when the folder cannot be listed.
bool listFolder(int fd, std::vector<std::string>& names) {
    // `closedir` closes the descriptor given to `fdopendir`. The duplicate takes that role, so
    // `fd` stays open for the `openat` and `fstatat` calls that follow.
    const int copy = ::dup(fd);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);  // the duplicate shares its position with `fd`, which may have been read before
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden entries
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

// Reads a regular file without following a link; nothing when it cannot be read.
std::optional<std::string> readRegularFile(int dirfd, const std::string& name, bool& tooLarge) {
    // The entry can change between the walk's `fstatat` and this open. O_NOFOLLOW refuses a link
    // put in its place, and O_NONBLOCK keeps the open from waiting on a pipe; `fstat` then checks
    // what was really opened.
    FileDescriptor fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string data;
    // The reported size is only a hint for the reservation, clamped so that an odd value cannot
    // ask for a huge buffer. The loop below reads until the end of the file whatever the size
    // said.
    data.reserve(static_cast<std::size_t>(std::clamp<off_t>(info.st_size, 0, maxFileBytes)) + 1);
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is tried again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        data.append(chunk, static_cast<std::size_t>(got));
        if (data.size() > maxFileBytes) {  // grew past the limit since its size was read
            tooLarge = true;
            return std::nullopt;
        }
    }
    return data;
}

// Goes depth first and adds to `state`. `prefix` is empty for the root and ends in "/" below it,
// so the stored paths have no leading slash. Names are opened relative to `dirfd`, so a renamed
// parent folder does not redirect the walk.
void walkFolder(int dirfd, const std::string& prefix, int depth, WalkState& state) {
    std::vector<std::string> names;
    if (!listFolder(dirfd, names)) return;  // an unreadable folder below the root is passed over
    for (const std::string& name : names) {
        if (state.stopped) return;
        ++state.entries;
        // Checked before an entry is handled. The byte total can therefore pass `maxBytes` by the
        // last file read, and a project with exactly `maxFiles` files stops only if another name
        // follows. The warning is added once, because `stopped` ends all levels.
        if (state.entries > maxEntries || state.files.size() >= maxFiles || state.bytes >= maxBytes) {
            state.stopped = true;
            state.warnings.emplace_back(limitWarning);
            return;
        }
        struct stat info {};
        // The link itself is examined, not its target, so the check below can skip links and a
        // link back to a parent cannot cause a loop. A failure here ends the whole scan, unlike a
        // folder that cannot be opened.
        if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Saved first, since building the message may change `errno`.
            const int error = errno;
            throw ProjectMapError(1, "The file “" + validUTF8(name) + "” could not be read: " + std::strerror(error) + ".");
        }
        if (S_ISLNK(info.st_mode)) continue;
        if (isIgnored(name)) continue;
        const std::string relative = prefix + name;
        // Only entries that would otherwise be entered or considered for reading get the warning;
        // an image with such a name passes silently.
        if ((S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && isScannedExtension(extensionOf(name)))) &&
            !isValidUTF8(name)) {
            state.warnings.push_back(nonUTF8NamePrefix + validUTF8(relative));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The root has depth 0, so a folder at depth 256 is still walked and its subfolders
            // are not.
            if (depth + 1 > maxDepth) continue;
            FileDescriptor child(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.get() < 0) continue;
            walkFolder(child.get(), relative + "/", depth + 1, state);
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        // A declaration file has the extension "ts" and would pass the list, so its longer ending
        // is tested separately.
        if (!isScannedExtension(extensionOf(name)) || name.ends_with(".d.ts")) continue;
        if (static_cast<std::uint64_t>(info.st_size) > maxFileBytes) {
            state.warnings.push_back(largeFilePrefix + name);
            continue;
        }
        bool tooLarge = false;
        auto text = readRegularFile(dirfd, name, tooLarge);
        // The size was within the limit a moment ago, so this reports a file that grew in the
        // meantime. Other read failures leave `tooLarge` false and are passed over without a
        // warning.
        if (tooLarge) state.warnings.push_back(largeFilePrefix + name);
        if (!text) continue;
        if (!isValidUTF8(*text)) {
            state.warnings.push_back(nonUTF8TextPrefix + relative);
            continue;
        }
        state.bytes += text->size();
        state.files.emplace(relative, std::move(*text));
    }
}

// ---------------------------------------------------------------------------------------------
// Extraction

struct FileFacts {
    std::vector<std::string> imports;  // resolved stored paths, in order found
    std::vector<std::string> links;    // link targets, as written
    std::vector<ProjectToken> tokens;
    std::vector<std::pair<std::string, std::int64_t>> components;  // name, line
};

// True for pages and for the framework's special files. `app/blog/layout.tsx` has no route of its
// own, but its stem is in the reserved list.
bool yieldsNoComponents(std::string_view path, bool next) {
    if (routePath(path, next)) return true;
    if (path.starts_with("app/") || path.starts_with("src/app/")) {
        static constexpr std::string_view reserved[] = {"page",     "layout",   "route",   "error",          "not-found",
                                                        "loading",  "template", "default", "opengraph-image"};
        const auto stem = stemOf(lastComponent(path));
        if (std::find(std::begin(reserved), std::end(reserved), stem) != std::end(reserved)) return true;
    }
    return false;
}

std::string trimSpacesAndTabs(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Collects imports and links first, for every kind of file. Style sheets then give tokens and
// return early; other files give colour tokens and, unless they are pages or special files,
// component names.
FileFacts analyse(const std::string& path, const std::string& source, const Files& files, bool next) {
    const Patterns& p = patterns();
    FileFacts facts;
    const icu::UnicodeString text = utf16(source);
    // Literals stay readable in this copy because import paths and link targets are literals.
    const icu::UnicodeString comments = maskText(text, false);

    // Imports: import and export statements, dynamic imports and require calls; in a page, the
    // scripts and style sheets it refers to (relative to the page's folder).
    std::vector<std::string> specifiers;
    // A style sheet's `@import "./base.css"` matches too, so a sheet can lead to further sheets.
    for (Search search(p.imports.get(), comments); search.next();) {
        std::string specifier = search.groupUTF8(1);
        if (specifier.empty()) specifier = search.groupUTF8(2);
        specifiers.push_back(std::move(specifier));
    }
    if (path.ends_with(".html")) {
        for (Search search(p.pageReferences.get(), comments); search.next();) {
            std::string reference = search.groupUTF8(1);
            // HTML writes a neighbouring file as "main.js", but `resolve` takes only paths with a
            // leading "." or an alias as local, so "./" is added. A full web address gets it as
            // well and then matches no stored file.
            specifiers.push_back(reference.starts_with(".") ? reference : "./" + reference);
        }
    }
    for (const std::string& specifier : specifiers) {
        // Package names such as "react" do not resolve and drop out here, so `imports` holds only
        // keys of `files`.
        if (auto resolved = resolve(specifier, path, files)) facts.imports.push_back(std::move(*resolved));
    }

    for (Search search(p.links.get(), comments); search.next();) {
        std::string target = search.groupUTF8(1);
        // A target such as "//cdn/x" names another host, not a page of this project.
        if (!target.starts_with("//")) facts.links.push_back(std::move(target));
    }

    if (isStyleSheet(path)) {
        // The matchers are made once for each sheet and pointed at line after line, which saves
        // creating three of them per line.
        Search customProperties(p.customProperties.get()), declarations(p.declarations.get()), colours(p.colours.get());
        forEachLine(comments, [&](const icu::UnicodeString& line, std::int64_t number) {
            // Both patterns need a colon, so other lines are skipped without running a matcher.
            if (line.indexOf(u':') < 0) return;
            for (Search& search = customProperties.reset(line); search.next();) {
                facts.tokens.push_back(
                    {search.groupUTF8(1), trimSpacesAndTabs(search.groupUTF8(2)), path, number});
            }
            for (Search& search = declarations.reset(line); search.next();) {
                const icu::UnicodeString property = search.group(1);
                // The declaration pattern also accepts names that begin with "--". The loop above
                // has already recorded those, and they would otherwise appear twice.
                if (property.startsWith(u"--")) continue;
                // Kept in a variable because the colour matcher only refers to its text; a
                // temporary would be gone before the first `next`.
                const icu::UnicodeString value = search.group(2);
                const std::string name = utf8(property);
                // A declaration gives one token per colour found. `border: 1px solid #ccc` becomes
                // the name "border · #ccc" with the value "#ccc", and a value without a colour
                // gives nothing.
                for (Search& colour = colours.reset(value); colour.next();) {
                    std::string found = colour.groupUTF8(1);
                    facts.tokens.push_back({name + " \u00B7 " + found, found, path, number});
                }
            }
        });
        return facts;
    }

    Search colourConstants(p.colourConstants.get()), utilityClasses(p.utilityClasses.get());
    forEachLine(text, [&](const icu::UnicodeString& line, std::int64_t number) {
        if (contains(line, u"const") || contains(line, u"let")) {
            for (Search& search = colourConstants.reset(line); search.next();) {
                facts.tokens.push_back({search.groupUTF8(1), search.groupUTF8(2), path, number});
            }
        }
        // A cheap test before the matcher runs. `bg-[#ff0000]` gives the whole class as the name
        // and "#ff0000" as the value.
        if (contains(line, u"-[#")) {
            for (Search& search = utilityClasses.reset(line); search.next();) {
                facts.tokens.push_back({search.groupUTF8(1), search.groupUTF8(2), path, number});
            }
        }
    });

    if (yieldsNoComponents(path, next)) return facts;
    // A file with neither a "<" nor a `createElement` call cannot produce markup, so its
    // capitalised functions and classes are not candidates.
    if (source.find('<') == std::string::npos && source.find("createElement") == std::string::npos) return facts;
    // Literals are blanked as well, so that "class Card" inside a string is not counted. Line
    // feeds survive, which keeps the recorded line numbers true to the source.
    const icu::UnicodeString code = maskText(text, true);
    Search components(p.components.get());
    forEachLine(code, [&](const icu::UnicodeString& line, std::int64_t number) {
        // A quick filter on plain substrings. "constant" passes it too; the pattern decides.
        if (!contains(line, u"function") && !contains(line, u"class") && !contains(line, u"const") &&
            !contains(line, u"let")) {
            return;
        }
        for (Search& search = components.reset(line); search.next();) {
            std::string name = search.groupUTF8(1);
            if (name.empty()) name = search.groupUTF8(2);
            facts.components.emplace_back(std::move(name), number);
        }
    });
    return facts;
}

// Analyses every file once, on a few threads (the files are independent).
std::vector<FileFacts> analyseAll(const std::vector<const Files::value_type*>& entries, const Files& files, bool next) {
    // Sized in advance so that each call writes only its own slot, with no lock and no
    // reallocation. `facts[i]` belongs to `entries[i]`, which `extract` depends on.
    std::vector<FileFacts> facts(entries.size());
    const unsigned hardware = processorCount();
    // At least 16 files per thread and at most 4 threads: 8 files use one thread, 40 use two, and
    // 100 use four where there are that many processors.
    const std::size_t threads = std::min<std::size_t>({hardware, 4, std::max<std::size_t>(entries.size() / 16, 1)});
    parallelFor(entries.size(), static_cast<unsigned>(threads),
                [&](std::size_t i) { facts[i] = analyse(entries[i]->first, entries[i]->second, files, next); });
    return facts;
}

} // namespace

bool isIgnored(std::string_view name) {
    static constexpr std::string_view ignored[] = {"node_modules", ".git",     ".next", "dist",  "build",
                                                   "coverage",     "vendor",   "Pods",  ".turbo"};
    return std::find(std::begin(ignored), std::end(ignored), name) != std::end(ignored);
}

// Derives the page address from the file's place alone, without reading it. Nothing is returned
// for a file that is not a page, which is also how `yieldsNoComponents` recognises pages.
std::optional<std::string> routePath(std::string_view relativePath, bool next) {
    const std::string_view name = lastComponent(relativePath);
    const std::string_view ext = extensionOf(name);
    if (!next) {
        if (ext != "html") return std::nullopt;
        if (relativePath.starts_with("public/")) return std::nullopt;
        // Only the root's index file is shortened: `docs/index.html` keeps its full name as
        // `/docs/index.html`.
        if (relativePath == "index.html") return std::string("/");
        return "/" + std::string(relativePath);
    }
    if (ext != "tsx" && ext != "jsx" && ext != "ts" && ext != "js") return std::nullopt;
    static constexpr std::string_view prefixes[] = {"app/", "src/app/", "pages/", "src/pages/"};
    const std::string_view* prefix =
        std::find_if(std::begin(prefixes), std::end(prefixes), [&](std::string_view p) { return relativePath.starts_with(p); });
    if (prefix == std::end(prefixes)) return std::nullopt;
    auto pieces = splitPath(relativePath.substr(prefix->size()));
    const std::string_view stem = stemOf(pieces.back());
    pieces.pop_back();
    std::vector<std::string_view> kept;
    const bool appRouter = *prefix == "app/" || *prefix == "src/app/";
    if (appRouter) {
        if (stem != "page") return std::nullopt;
        for (std::string_view folder : pieces) {
            // Private folders, parallel slots and intercepting folders such as "(.)photo" rule the
            // file out at any depth. This has to come before the group test below, which would
            // accept a folder like "(.)".
            if (folder.starts_with("_") || folder.starts_with("@") || folder.starts_with("(.")) return std::nullopt;
        }
        for (std::string_view folder : pieces) {
            // A group folder shapes the project but not the address: `app/(shop)/cart/page.tsx`
            // becomes `/cart`.
            if (folder.starts_with("(") && folder.ends_with(")")) continue;
            kept.push_back(folder);
        }
    } else {
        if (!pieces.empty() && pieces.front() == "api") return std::nullopt;
        if (stem.starts_with("_")) return std::nullopt;
        kept = pieces;
        // `pages/blog/index.tsx` becomes `/blog`, and `pages/blog/first.tsx` becomes
        // `/blog/first`.
        if (stem != "index") kept.push_back(stem);
    }
    // With nothing kept, as for `app/page.tsx`, the path stays "/".
    std::string path = "/";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) path += '/';
        path += kept[i];
    }
    return path;
}

// The length is kept in UTF-16 units, not in bytes: a masked "é" takes two bytes before and one
// after. Line numbers still agree.
std::string masked(std::string_view text, bool literals) { return utf8(maskText(utf16(text), literals)); }

// A pattern that does not compile gives an empty list, the same as no match.
std::vector<std::vector<std::string>> matches(std::string_view pattern, std::string_view text) {
    std::vector<std::vector<std::string>> found;
    auto compiled = compile(utf16(pattern));
    if (!compiled) return found;
    const icu::UnicodeString subject = utf16(text);
    for (Search search(compiled.get(), subject); search.next();) {
        std::vector<std::string> groups;
        // `groupCount` leaves out group 0, the whole match, so `<=` returns that first and then
        // every group.
        for (std::int32_t i = 0; i <= search.groupCount(); ++i) groups.push_back(search.groupUTF8(i));
        found.push_back(std::move(groups));
    }
    return found;
}

// Works only on the stored paths and never touches the disk. Whatever it returns is a key of
// `files`.
std::optional<std::string> resolve(std::string_view specifier, std::string_view from, const Files& files) {
    std::vector<std::string> candidates;
    if (specifier.starts_with(".")) {
        std::vector<std::string_view> parts;
        for (std::string_view piece : splitPath(folderOf(from))) {
            if (!piece.empty()) parts.push_back(piece);
        }
        // From `src/pages/a.tsx`, "../lib/b" starts with "src" and "pages", drops "pages" and ends
        // as `src/lib/b`, which the suffixes below may complete to `src/lib/b.ts`.
        for (std::string_view piece : splitPath(specifier)) {
            if (piece.empty() || piece == ".") continue;
            if (piece == "..") {
                if (parts.empty()) return std::nullopt;  // leaves the root
                parts.pop_back();
                continue;
            }
            parts.push_back(piece);
        }
        if (parts.empty()) return std::nullopt;  // the root itself
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) joined += '/';
            joined += parts[i];
        }
        candidates.push_back(std::move(joined));
    } else if (specifier.starts_with("@/") || specifier.starts_with("~/")) {
        const std::string rest(specifier.substr(2));
        // An alias is tried below `src` with every suffix before the root is tried, so `src/x.js`
        // wins over `x.tsx`.
        candidates.push_back("src/" + rest);
        candidates.push_back(rest);
    } else {
        return std::nullopt;
    }
    static constexpr std::string_view suffixes[] = {"",           ".tsx",        ".jsx",       ".ts",       ".js",
                                                    ".css",       "/index.tsx",  "/index.jsx", "/index.ts", "/index.js"};
    for (const std::string& candidate : candidates) {
        for (std::string_view suffix : suffixes) {
            std::string path = candidate + std::string(suffix);
            if (files.count(path)) return path;
        }
    }
    return std::nullopt;
}

void sortRoutes(std::vector<ProjectRoute>& routes) {
    UErrorCode status = U_ZERO_ERROR;
    // Under the C locale ICU's default is en_US_POSIX, whose order is by code point (capitals
    // first); a file browser there still sorts as the root order does.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return;
    }
    // Secondary strength ignores letter case but not accents. "/About" and "/about" compare equal,
    // and the stable sort keeps them in their earlier order.
    collator->setStrength(icu::Collator::SECONDARY);
    // Runs of digits compare as numbers, so "/page2" comes before "/page10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::stable_sort(routes.begin(), routes.end(), [&](const ProjectRoute& a, const ProjectRoute& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(a.path, b.path, compareStatus) == UCOL_LESS;
    });
}

// Needs `snapshot.routes` to be filled already. It replaces the tokens and components and sets the
// links of each route whose source is in `files`.
void extract(ProjectMapSnapshot& snapshot, const Files& files, bool next) {
    std::vector<const Files::value_type*> entries;
    entries.reserve(files.size());
    // The keys are views into the paths held by `files`, which must not change while this function
    // runs.
    std::unordered_map<std::string_view, std::size_t> indexOf;
    std::unordered_map<std::string_view, std::vector<std::size_t>> wrappersIn;  // folder → layout files
    for (const auto& entry : files) {
        indexOf.emplace(entry.first, entries.size());
        const auto stem = stemOf(lastComponent(entry.first));
        if (stem == "layout" || stem == "template" || stem == "_app") {
            wrappersIn[folderOf(entry.first)].push_back(entries.size());
        }
        entries.push_back(&entry);
    }
    const std::vector<FileFacts> facts = analyseAll(entries, files, next);

    // The walk from every page: the files it reaches and the links found in them.
    std::vector<std::set<std::string>> pagesOf(entries.size());
    for (ProjectRoute& route : snapshot.routes) {
        const auto source = indexOf.find(route.source);
        // A route without a stored source has nothing to follow and keeps the links it had.
        if (source == indexOf.end()) continue;
        std::vector<std::size_t> stack{source->second};
        if (next) {
            // Layouts, templates and `_app` surround a page without being imported by it, so they
            // are added as starting points. For `app/blog/page.tsx` the folders `app/blog` and
            // `app` are looked up.
            for (std::string_view folder = folderOf(route.source); !folder.empty() && folder != ".";
                 folder = folderOf(folder)) {
                if (auto found = wrappersIn.find(folder); found != wrappersIn.end()) {
                    stack.insert(stack.end(), found->second.begin(), found->second.end());
                }
            }
        }
        std::vector<bool> visited(entries.size(), false);
        std::set<std::string> links;
        while (!stack.empty()) {
            const std::size_t file = stack.back();
            stack.pop_back();
            // Ends import cycles and handles a file once when several paths lead to it. The marks
            // are fresh for each route, because a shared file has to be credited to every page
            // that reaches it.
            if (visited[file]) continue;
            visited[file] = true;
            pagesOf[file].insert(route.path);
            // `at` finds every entry, since `resolve` returns only keys of `files` and all of
            // those were indexed above.
            for (const std::string& imported : facts[file].imports) stack.push_back(indexOf.at(imported));
            links.insert(facts[file].links.begin(), facts[file].links.end());
        }
        // Coming from a set, the links are sorted and free of duplicates.
        route.links.assign(links.begin(), links.end());
    }

    // Tokens: unique by name and value (the first place wins), then by name, source and line.
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<ProjectToken> tokens;
    for (const FileFacts& file : facts) {
        for (const ProjectToken& token : file.tokens) {
            if (seen.emplace(token.name, token.value).second) tokens.push_back(token);
        }
    }
    std::stable_sort(tokens.begin(), tokens.end(), [](const ProjectToken& a, const ProjectToken& b) {
        if (a.name != b.name) return a.name < b.name;
        if (a.source != b.source) return a.source < b.source;
        return a.line < b.line;
    });
    snapshot.tokens = std::move(tokens);

    std::vector<ProjectComponent> components;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (const auto& [name, line] : facts[i].components) {
            // The page list is sorted, and it is empty for a component in a file that no page
            // reaches.
            components.push_back({name, entries[i]->first, line, {pagesOf[i].begin(), pagesOf[i].end()}});
        }
    }
    std::stable_sort(components.begin(), components.end(), [](const ProjectComponent& a, const ProjectComponent& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.source < b.source;
    });
    snapshot.components = std::move(components);
}

// The order of the steps matters: walk, framework, routes, then extraction. Warnings follow the
// same course, with those of the walk first, then ambiguous routes, then the closing remarks.
ProjectMapSnapshot scan(const std::filesystem::path& root) {
    const std::string rootPath = realPath(root);
    if (!isValidUTF8(rootPath)) throw ProjectMapError(1, nonUTF8RootText);
    ProjectMapSnapshot snapshot;
    snapshot.name = std::string(lastComponent(rootPath));
    snapshot.rootPath = rootPath;
    snapshot.scannedAt = secondsSinceReferenceDateNow();

    FileDescriptor rootFD(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> probe;
    // The names are thrown away; this only tests that the root can be listed. `walkFolder` passes
    // over an unreadable folder in silence, so without the test such a root would look like an
    // empty project.
    if (rootFD.get() < 0 || !listFolder(rootFD.get(), probe)) throw ProjectMapError(1, unreadableFolderText);

    WalkState state;
    walkFolder(rootFD.get(), "", 0, state);
    snapshot.warnings = std::move(state.warnings);

    // One scanned file of any kind below these folders is enough, so `app/globals.css` alone
    // selects the Next.js rules. The choice holds for the whole project, and HTML files then give
    // no routes.
    bool next = false;
    for (const auto& [path, text] : state.files) {
        if (path.starts_with("app/") || path.starts_with("src/app/") || path.starts_with("pages/") ||
            path.starts_with("src/pages/")) {
            next = true;
            break;
        }
    }
    snapshot.framework = next ? nextFramework : staticFramework;

    // Held back until the routes are done, so these warnings stay together after those of the
    // walk.
    std::vector<std::string> ambiguous;
    std::set<std::string> paths;
    for (const auto& [path, text] : state.files) {
        auto page = routePath(path, next);
        if (!page) continue;
        // Group folders can make two files claim one address: `app/(a)/about/page.tsx` and
        // `app/(b)/about/page.tsx` both give `/about`. The first one met becomes the route and the
        // other only a warning.
        if (!paths.insert(*page).second) {
            ambiguous.push_back("Ambiguous route " + *page + ": " + path);
            continue;
        }
        ProjectRoute route;
        route.path = *page;
        route.source = path;
        // A bracket in the address marks a placeholder, as in `/blog/[slug]`.
        route.dynamic = page->find('[') != std::string::npos;
        snapshot.routes.push_back(std::move(route));
    }
    sortRoutes(snapshot.routes);
    snapshot.warnings.insert(snapshot.warnings.end(), ambiguous.begin(), ambiguous.end());

    extract(snapshot, state.files, next);

    if (snapshot.routes.empty()) snapshot.warnings.emplace_back(noRoutesWarning);
    // Added to every scan that completes, so `warnings` is never empty in a returned snapshot.
    snapshot.warnings.emplace_back(closingWarning);
    return snapshot;
}

} // namespace vantora::WebProjectScanner
