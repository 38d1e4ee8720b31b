// The static web project scanner: the walk with its limits, the page rules, and the extraction
// passes (masking, imports, links, tokens, component candidates), on small folders made per test.

#include "project/WebProjectScanner.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace vantora {
namespace {

namespace fs = std::filesystem;
namespace S = WebProjectScanner;

void put(const fs::path& root, const std::string& relative, const std::string& text) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> routePaths(const ProjectMapSnapshot& map) {
    std::vector<std::string> paths;
    for (const auto& route : map.routes) paths.push_back(route.path);
    return paths;
}

const ProjectRoute* route(const ProjectMapSnapshot& map, const std::string& path) {
    for (const auto& r : map.routes) {
        if (r.path == path) return &r;
    }
    return nullptr;
}

bool hasWarning(const ProjectMapSnapshot& map, const std::string& text) {
    return std::find(map.warnings.begin(), map.warnings.end(), text) != map.warnings.end();
}

TEST(WebProjectScannerTest, PagePathsFollowTheFrameworkAndStaticRules) {
    struct Case {
        const char* path;
        bool next;
        std::optional<std::string> page;
    };
    const Case cases[] = {
        {"app/page.tsx", true, "/"},
        {"app/about/page.tsx", true, "/about"},
        {"app/(shop)/cart/page.tsx", true, "/cart"},
        {"app/(marketing)/pricing/page.tsx", true, "/pricing"},
        {"app/blog/[slug]/page.tsx", true, "/blog/[slug]"},
        {"src/app/docs/page.jsx", true, "/docs"},
        {"app/_components/page.tsx", true, std::nullopt},
        {"app/@modal/page.tsx", true, std::nullopt},
        {"app/(.)photo/page.tsx", true, std::nullopt},
        {"app/(..)feed/page.tsx", true, std::nullopt},
        {"app/blog/layout.tsx", true, std::nullopt},
        {"app/page.test.tsx", true, std::nullopt},
        {"app/page.css", true, std::nullopt},
        {"pages/index.tsx", true, "/"},
        {"pages/blog/index.tsx", true, "/blog"},
        {"pages/blog/[id].tsx", true, "/blog/[id]"},
        {"pages/about.tsx", true, "/about"},
        {"src/pages/about.js", true, "/about"},
        {"pages/api/users.ts", true, std::nullopt},
        {"pages/_app.tsx", true, std::nullopt},
        {"pages/_document.tsx", true, std::nullopt},
        {"pages/api.tsx", true, "/api"},
        {"index.html", true, std::nullopt},
        {"components/Button.tsx", true, std::nullopt},
        {"index.html", false, "/"},
        {"about.html", false, "/about.html"},
        {"docs/index.html", false, "/docs/index.html"},
        {"public/index.html", false, std::nullopt},
        {"Index.HTML", false, std::nullopt},
        {"app/page.tsx", false, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(S::routePath(c.path, c.next), c.page) << c.path << " next=" << c.next;
}

TEST(WebProjectScannerTest, ImportSpecifiersResolveToStoredFilesInsideTheRoot) {
    S::Files files{{"src/app/page.tsx", ""},        {"src/app/Button.tsx", ""},    {"src/app/Card/index.tsx", ""},
                   {"src/lib/utils.ts", ""},        {"lib/only.ts", ""},           {"src/app/Chart.jsx", ""},
                   {"styles/base.css", ""},         {"deep/a/b.ts", ""},           {"lib/utils.ts", ""}};
    struct Case {
        const char* specifier;
        const char* from;
        std::optional<std::string> resolved;
    };
    const Case cases[] = {
        {"./Button", "src/app/page.tsx", "src/app/Button.tsx"},
        {"./Card", "src/app/page.tsx", "src/app/Card/index.tsx"},
        {"./Chart", "src/app/page.tsx", "src/app/Chart.jsx"},
        {"@/lib/utils", "src/app/page.tsx", "src/lib/utils.ts"},
        {"~/lib/only", "src/app/page.tsx", "lib/only.ts"},
        {"../../styles/base.css", "src/app/page.tsx", "styles/base.css"},
        {"../../../outside", "deep/a/b.ts", std::nullopt},
        {"../../outside", "deep/x.ts", std::nullopt},
        {"react", "src/app/page.tsx", std::nullopt},
        {"next/link", "src/app/page.tsx", std::nullopt},
        {"/src/app/Button", "src/app/page.tsx", std::nullopt},
        {"https://cdn.example/x.js", "index.html", std::nullopt},
        {"./Missing", "src/app/page.tsx", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(S::resolve(c.specifier, c.from, files), c.resolved) << c.specifier;

    // Without src/lib/utils in any form, "@/lib/utils" falls back to lib/utils.
    files.erase("src/lib/utils.ts");
    EXPECT_EQ(S::resolve("@/lib/utils", "src/app/page.tsx", files), "lib/utils.ts");
    // A file that is named exactly wins over its index form.
    files.emplace("src/app/Card.tsx", "");
    EXPECT_EQ(S::resolve("./Card", "src/app/page.tsx", files), "src/app/Card.tsx");
}

TEST(WebProjectScannerTest, MaskingBlanksCommentsAndOptionallyLiteralsKeepingLengthAndLines) {
    const std::string code = "const a = \"// not a comment\"; // gone\n/* two\nlines */ let b = 'x';\n";
    EXPECT_EQ(S::masked(code, false), "const a = \"// not a comment\";        \n      \n         let b = 'x';\n");
    EXPECT_EQ(S::masked(code, true), "const a =                   ;        \n      \n         let b =    ;\n");
    // A character outside the Basic Multilingual Plane becomes two spaces; a carriage return one.
    EXPECT_EQ(S::masked("x // \xF0\x9F\x98\x80\r\ny", false), "x       \ny");
    // Backtick literals run across lines; their line feeds stay.
    EXPECT_EQ(S::masked("a `b\nc` d", true), "a   \n   d");
}

TEST(WebProjectScannerTest, MatchesGiveEveryGroupAndABadPatternGivesNothing) {
    const auto found = S::matches("(a)|(b)", "ab");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (std::vector<std::string>{"a", "a", ""}));
    EXPECT_EQ(found[1], (std::vector<std::string>{"b", "", "b"}));
    EXPECT_TRUE(S::matches("(unclosed", "unclosed").empty());
    // "^" and "$" match at every line.
    EXPECT_EQ(S::matches("^x$", "x\ny\nx").size(), 2u);
}

class ScannerFolder : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    fs::path root() const { return folder.path() / "site"; }
    void file(const std::string& relative, const std::string& text = "") { put(root(), relative, text); }
    ProjectMapSnapshot scan() { return S::scan(root()); }
};

TEST_F(ScannerFolder, ANextStyleTreeGivesItsRoutesDynamicPagesAndWarnings) {
    file("app/page.tsx", "export default function Home() { return <a href=\"/about\">About</a> }");
    file("app/about/page.tsx");
    file("app/blog/[slug]/page.tsx");
    file("app/(shop)/cart/page.tsx");
    file("app/layout.tsx", "export default function Root({children}) { return <body>{children}</body> }");
    file("pages/index.tsx");
    file("pages/api/users.ts");
    file("pages/_app.tsx");
    file("README.md", "# not scanned");
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(map.framework, "Next.js routes");
    EXPECT_EQ(routePaths(map), (std::vector<std::string>{"/", "/about", "/blog/[slug]", "/cart"}));
    EXPECT_EQ(route(map, "/")->source, "app/page.tsx");
    EXPECT_TRUE(route(map, "/blog/[slug]")->dynamic);
    EXPECT_FALSE(route(map, "/about")->dynamic);
    for (const auto& r : map.routes) {
        EXPECT_FALSE(r.selected);
        EXPECT_TRUE(r.examplePath.empty());
        EXPECT_FALSE(r.frameID);
        EXPECT_FALSE(r.missing);
    }
    EXPECT_EQ(map.warnings, (std::vector<std::string>{
                                "Ambiguous route /: pages/index.tsx",
                                "Static inventory: conditional rendering, custom aliases and generated routes may be "
                                "incomplete. Nothing in this folder was executed."}));
    EXPECT_EQ(map.name, "site");
    EXPECT_EQ(map.rootPath, fs::canonical(root()).string());
    EXPECT_EQ(map.baseURL, "http://localhost:3000");
    EXPECT_FALSE(map.bookmark);
    EXPECT_FALSE(map.webSource);
}

TEST_F(ScannerFolder, AStaticSiteGivesHtmlPagesOutsidePublic) {
    file("index.html");
    file("about.html");
    file("public/index.html");
    file("docs/index.html");
    file("Index.HTML");
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(map.framework, "Static HTML");
    EXPECT_EQ(routePaths(map), (std::vector<std::string>{"/", "/about.html", "/docs/index.html"}));
}

TEST_F(ScannerFolder, RoutesSortCaseInsensitivelyWithNumbersByValue) {
    file("page10.html");
    file("page2.html");
    file("Zeta.html");
    file("alpha.html");
    EXPECT_EQ(routePaths(scan()),
              (std::vector<std::string>{"/alpha.html", "/page2.html", "/page10.html", "/Zeta.html"}));
}

TEST_F(ScannerFolder, AFolderWithoutPagesGetsTheNoRoutesNoteThenTheClosingNote) {
    file("src/util.ts", "export const x = 1");
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(map.framework, "Static HTML");
    EXPECT_EQ(map.warnings, (std::vector<std::string>{S::noRoutesWarning, S::closingWarning}));
}

TEST_F(ScannerFolder, TheSizeLimitHoldsAtItsBoundary) {
    file("index.html");
    file("exact.js", std::string(300000, 'a'));
    file("big.js", std::string(300001, 'a'));
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(map.warnings.front(), "Skipped large file: big.js");
    EXPECT_EQ(std::count_if(map.warnings.begin(), map.warnings.end(),
                            [](const std::string& w) { return w.rfind("Skipped large file", 0) == 0; }),
              1);
    EXPECT_FALSE(hasWarning(map, "Skipped large file: exact.js"));
}

// A scanned file whose text holds a byte that is not UTF-8 is passed over with a note naming it
// (its path inside the folder), in walk order before the notes that come after the walk; a file
// the scan does not read gets none.
TEST_F(ScannerFolder, AFileWhoseTextIsNotUTF8IsNamedInANote) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> routes;
        std::vector<std::string> warnings;
    };
    const std::string note = S::nonUTF8TextPrefix;
    const std::vector<Case> cases = {
        // The only page, with one Latin-1 byte: no route, and the note says why.
        {{{"index.html", "<p>caf\xE9</p>"}},
         {},
         {note + "index.html", S::noRoutesWarning, S::closingWarning}},
        // One page of two in a subfolder, and a script; a picture is never read.
        {{{"index.html", "<a href=\"/docs/old.html\">old</a>"},
          {"docs/old.html", "<p>\x80</p>"},
          {"docs/app.js", std::string("const s = '\xC3';")},
          {"docs/photo.png", "\xFF\xFE"}},
         {"/"},
         {note + "docs/app.js", note + "docs/old.html", S::closingWarning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.front().first + " and " + std::to_string(c.files.size() - 1) + " more");
        fs::remove_all(root());
        for (const auto& [path, text] : c.files) file(path, text);
        const ProjectMapSnapshot map = scan();
        EXPECT_EQ(routePaths(map), c.routes);
        // The walk visits a folder's entries in name order.
        EXPECT_EQ(map.warnings, c.warnings);
    }
}

TEST_F(ScannerFolder, LinksHiddenEntriesIgnoredFoldersAndOtherFilesAreNotRead) {
    file("index.html", "<a href=\"/a\">");
    file(".hidden/secret.html");
    file(".dot.html");
    file("build/out.html");
    file("nested/node_modules/pkg/index.html");
    file("nested/dist/x.html");
    file("build", "");  // a plain file named like an ignored folder
    file("types.d.ts", "const BRAND = '#123456'");
    file("outside/other.html");
    file("bad.html", std::string("\xFF\xFE", 2));
    fs::create_directory_symlink(root() / "outside", root() / "linked");
    fs::create_symlink(root() / "outside" / "other.html", root() / "copy.html");
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(routePaths(map), (std::vector<std::string>{"/", "/outside/other.html"}));
    EXPECT_TRUE(map.tokens.empty());
}

TEST_F(ScannerFolder, ARootGivenThroughALinkIsScannedAtItsRealPath) {
    file("index.html");
    const fs::path link = folder.path() / "alias";
    fs::create_directory_symlink(root(), link);
    const ProjectMapSnapshot map = S::scan(link);
    EXPECT_EQ(map.rootPath, fs::canonical(root()).string());
    EXPECT_EQ(map.name, "site");
}

TEST_F(ScannerFolder, AFolderThatCannotBeReadFailsWithCodeOne) {
    try {
        (void)S::scan(folder.path() / "missing");
        FAIL() << "scan of a missing folder succeeded";
    } catch (const ProjectMapError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "This folder could not be read.");
    }
}

TEST_F(ScannerFolder, TheFileLimitStopsTheWalkOnceWithItsNote) {
    // Exactly 2000 stored files and nothing after them: no note.
    for (int i = 0; i < 2000; ++i) file("f/" + std::to_string(10000 + i) + ".html");
    EXPECT_FALSE(hasWarning(scan(), S::limitWarning));
    // A 2001st qualifying file: not stored, and one note.
    file("f/99999.html");
    file("g/another.html");
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(map.routes.size(), 2000u);
    EXPECT_EQ(std::count(map.warnings.begin(), map.warnings.end(), std::string(S::limitWarning)), 1);
    EXPECT_EQ(route(map, "/f/99999.html"), nullptr);
}

TEST_F(ScannerFolder, PagesReachTheirImportsLayoutsAndLinks) {
    file("app/layout.tsx",
         "import Nav from '../components/Nav'\n"
         "export default function Root({children}) { return <html><Nav/>{children}</html> }\n");
    file("app/page.tsx",
         "import { Card } from '@/components/Card'\n"
         "// import Ghost from '../components/Ghost'\n"
         "/* import Ghost2 from '../components/Ghost' */\n"
         "import x from `../components/Ghost`\n"
         "const Chart = import('../components/Chart')\n"
         "export default function Home() { return <Card href=\"/\"/> }\n");
    file("app/pricing/page.tsx", "export default function P() { return <a href={'/pricing#plans'}>x</a> }\n");
    file("components/Nav.tsx",
         "export function Nav() {\n  return <nav><a href=\"/about\"/><a href=\"/pricing#plans\"/>"
         "<a href=\"//cdn.example/x\"/><a href={`/tpl`}/></nav>\n}\n");
    file("components/Card.tsx", "export const Card = (props) => <div {...props}/>\n");
    file("components/Chart.tsx", "export default function Chart() { return <svg/> }\n");
    file("components/Ghost.tsx", "export default function Ghost() { return <i/> }\n");
    file("components/Orphan.tsx", "export default function Orphan() { return <i/> }\n");
    const ProjectMapSnapshot map = scan();
    EXPECT_EQ(route(map, "/")->links, (std::vector<std::string>{"/", "/about", "/pricing#plans"}));
    EXPECT_EQ(route(map, "/pricing")->links, (std::vector<std::string>{"/about", "/pricing#plans"}));

    std::map<std::string, std::vector<std::string>> pages;
    for (const auto& c : map.components) pages[c.name] = c.pages;
    EXPECT_EQ(pages["Nav"], (std::vector<std::string>{"/", "/pricing"}));
    EXPECT_EQ(pages["Card"], (std::vector<std::string>{"/"}));
    EXPECT_EQ(pages["Chart"], (std::vector<std::string>{"/"}));
    EXPECT_EQ(pages["Ghost"], (std::vector<std::string>{}));
    EXPECT_EQ(pages["Orphan"], (std::vector<std::string>{}));
    // Pages and layouts below app/ are no candidates.
    EXPECT_EQ(pages.count("Home"), 0u);
    EXPECT_EQ(pages.count("Root"), 0u);
    EXPECT_EQ(pages.count("P"), 0u);
}

TEST_F(ScannerFolder, HtmlPagesReachTheirScriptsAndStyleSheets) {
    file("index.html",
         "<script src=\"app.js\"></script><link rel=stylesheet href=\"./styles.css\">"
         "<script src=\"https://cdn.example/lib.js\"></script>");
    file("app.js", "import './widgets.js'\nfunction Widget() { return document.createElement('div') }\n");
    file("widgets.js", "document.body.innerHTML = '<a href=\"/contact.html\">'\n");
    file("styles.css", "@import './base.css';\n");
    file("base.css", "a { color: #123 }\n");
    file("contact.html");
    const ProjectMapSnapshot map = scan();
    ASSERT_TRUE(route(map, "/"));
    EXPECT_EQ(route(map, "/")->links, (std::vector<std::string>{"/contact.html"}));
    ASSERT_EQ(map.components.size(), 1u);
    EXPECT_EQ(map.components[0].name, "Widget");
    EXPECT_EQ(map.components[0].pages, (std::vector<std::string>{"/"}));
}

TEST_F(ScannerFolder, TokensOfStyleSheetsAndScripts) {
    file("index.html");
    file("styles/a.css",
         ":root { --brand: #0a84ff; --gap: 8px }\n"
         ".btn { color: #fff; background: rgba(0,0,0,.5) }\n"
         "/* --ghost: red; */\n"
         ".x { --brand: #0a84ff; --accent: #FF0 }\n");
    file("styles/b.scss", ":root {\n  --accent: #00f;\n}\n");
    file("src/theme.ts",
         "export const BRAND_BLUE = \"#0a84ff\"\n"
         "export const brandBlue = \"#0a84ff\"\n"
         "// const OLD: string = 'rgb(1, 2, 3)'\n");
    file("src/Button.tsx", "const c = <b className=\"bg-[#0a84ff] text-[#fff] p-2\"/>\n");
    const ProjectMapSnapshot map = scan();
    std::vector<std::string> found;
    for (const auto& t : map.tokens) found.push_back(t.name + "=" + t.value + "@" + t.source + ":" + std::to_string(t.line));
    EXPECT_EQ(found, (std::vector<std::string>{
                         "--accent=#FF0@styles/a.css:4",
                         "--accent=#00f@styles/b.scss:2",
                         "--brand=#0a84ff@styles/a.css:1",
                         "--gap=8px@styles/a.css:1",
                         "BRAND_BLUE=#0a84ff@src/theme.ts:1",
                         "OLD=rgb(1, 2, 3)@src/theme.ts:3",
                         "background \u00B7 rgba(0,0,0,.5)=rgba(0,0,0,.5)@styles/a.css:2",
                         "bg-[#0a84ff]=#0a84ff@src/Button.tsx:1",
                         "color \u00B7 #fff=#fff@styles/a.css:2",
                         "text-[#fff]=#fff@src/Button.tsx:1",
                     }));
}

TEST_F(ScannerFolder, ComponentCandidatesFollowTheDeclarationRules) {
    file("index.html");
    file("src/Card.tsx", "/* a\n multi-line\n comment */\nexport default function Card() { return <div/> }\n");
    file("src/plain.ts", "export function Helper() { return 1 }\n");
    file("src/memo.tsx",
         "const Spinner = memo(() => <i/>)\nconst Icon = React.forwardRef((p, r) => <svg/>)\n"
         "const label = 'function Hidden() {}'\n// class Commented {}\n"
         "const Twice = () => <b/>\nconst Twice = () => <b/>\n");
    file("src/quote.tsx", "const A = () => <p>Don't</p>\nfunction Lost() {}\nconst B = () => <p>it's</p>\n");
    file("pages/_app.tsx", "export default function App({Component}) { return <Component/> }\n");
    file("app/blog/page.tsx", "export default function Blog() { return <div/> }\n");
    file("app/error.tsx", "export default function Err() { return <div/> }\n");
    file("app/ui/Badge.tsx", "export class Badge extends React.Component { render() { return <span/> } }\n");
    const ProjectMapSnapshot map = scan();
    std::vector<std::string> found;
    for (const auto& c : map.components) found.push_back(c.name + "@" + c.source + ":" + std::to_string(c.line));
    EXPECT_EQ(found, (std::vector<std::string>{
                         "A@src/quote.tsx:1",
                         "App@pages/_app.tsx:1",
                         "Badge@app/ui/Badge.tsx:1",
                         "Card@src/Card.tsx:4",
                         "Icon@src/memo.tsx:2",
                         "Spinner@src/memo.tsx:1",
                         "Twice@src/memo.tsx:5",
                         "Twice@src/memo.tsx:6",
                     }));
}

} // namespace
} // namespace vantora
