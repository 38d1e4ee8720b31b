/*
 * Checks FrameURLPolicy by exact expected values: which addresses a frame may load, which may go
 * to the browser, which navigations pass, and the HTML of the two pages it builds. Each address
 * row goes through both allowedURL and browserURL, so a row shows where the two answers part. The
 * page tests compare whole strings or cut the page at fixed offsets, so a change to the page text
 * has to be made here as well. The tests share only the constant head and tail of the unsupported
 * page, and can run in any order.
 */
#include "frames/FrameURLPolicy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace vantora {
namespace {

// One row of the address table. An empty optional means the function refuses the text; a set one
// holds the exact string it must return, after trimming.
struct AddressCase {
    const char* text;
    std::optional<std::string> allowed;
    std::optional<std::string> browser;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class FrameURLPolicyAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(FrameURLPolicyAddresses, AllowedAndBrowserAddressesFollowTheSchemeAndHostRules) {
    const AddressCase& c = GetParam();
    // Both checks are EXPECT, so a row that fails for allowedURL still reports what browserURL
    // gave.
    EXPECT_EQ(FrameURLPolicy::allowedURL(c.text), c.allowed) << c.text;
    EXPECT_EQ(FrameURLPolicy::browserURL(c.text), c.browser) << c.text;
}

// Each row becomes a test of its own, numbered by its position, so a row added in the middle
// renumbers those after it. The rows also show that the host rule depends on the scheme:
// "http:example.com" is refused, while "VT-GitHub:octo/repo" passes without the two slashes.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameURLPolicyAddresses,
    testing::Values(
        // Trimmed of spaces and line breaks; the result has no surrounding white space.
        AddressCase{"  http://localhost:3000/a?b=1#c \n", "http://localhost:3000/a?b=1#c",
                    "http://localhost:3000/a?b=1#c"},
        AddressCase{"\t\r\nhttps://example.com\xC2\xA0\xE2\x80\xA8", "https://example.com", "https://example.com"},
        // The scheme keeps the case it was typed with; nothing is added.
        AddressCase{"HTTPS://Example.COM", "HTTPS://Example.COM", "HTTPS://Example.COM"},
        AddressCase{"http://127.0.0.1", "http://127.0.0.1", "http://127.0.0.1"},
        AddressCase{"http://[::1]:8080/", "http://[::1]:8080/", "http://[::1]:8080/"},
        // Escapes of bytes that are not UTF-8 are fine in a query; broken escapes are not.
        AddressCase{"http://x/?q=%FF", "http://x/?q=%FF", "http://x/?q=%FF"},
        AddressCase{"http://x/%zz", std::nullopt, std::nullopt},
        // vt-github pages load inside the app but never go to the browser.
        AddressCase{"vt-github://octo/repo/index.html", "vt-github://octo/repo/index.html", std::nullopt},
        AddressCase{"VT-GitHub:octo/repo", "VT-GitHub:octo/repo", std::nullopt},
        // Refused: no host, an empty host, no scheme, other schemes, nothing at all.
        AddressCase{"https://", std::nullopt, std::nullopt},
        AddressCase{"http:///path", std::nullopt, std::nullopt},
        AddressCase{"http:example.com", std::nullopt, std::nullopt},
        AddressCase{"example.com", std::nullopt, std::nullopt},
        AddressCase{"localhost:3000", std::nullopt, std::nullopt},
        AddressCase{"file:///etc/passwd", std::nullopt, std::nullopt},
        AddressCase{"about:blank", std::nullopt, std::nullopt},
        AddressCase{"data:text/html,<b>x</b>", std::nullopt, std::nullopt},
        AddressCase{"javascript:alert(1)", std::nullopt, std::nullopt},
        AddressCase{"image://abc", std::nullopt, std::nullopt},
        AddressCase{"", std::nullopt, std::nullopt},
        AddressCase{" \n\t ", std::nullopt, std::nullopt}));

// An image address is refused by allowedURL in the table above, so this is a separate question.
// Here nothing is trimmed and no case is folded, and the bare prefix with nothing after it already
// counts.
TEST(FrameURLPolicy, APicturesAddressIsRecognisedByItsExactPrefix) {
    EXPECT_TRUE(FrameURLPolicy::isImageFrameURL("image://abc"));
    EXPECT_TRUE(FrameURLPolicy::isImageFrameURL("image://"));
    EXPECT_FALSE(FrameURLPolicy::isImageFrameURL(" image://abc")) << "untrimmed";
    EXPECT_FALSE(FrameURLPolicy::isImageFrameURL("IMAGE://abc")) << "case-sensitive";
    EXPECT_FALSE(FrameURLPolicy::isImageFrameURL("image:/abc"));
    EXPECT_FALSE(FrameURLPolicy::isImageFrameURL(""));
}

TEST(FrameURLPolicy, ATextWithAnEmbeddedNulIsRefused) {
    // The length is given because the constructor without one would stop at the NUL and leave a
    // plain, acceptable address. It is 18 characters of address, 1 NUL and 5 more, 24 together.
    const std::string text("http://example.com\0.evil", 24);
    EXPECT_EQ(FrameURLPolicy::allowedURL(text), std::nullopt);
}

// Navigation is looser than allowedURL: an empty address and about: pages pass in the main frame,
// though allowedURL refuses both. In a child frame only the file: rows are refused, whatever their
// case.
TEST(FrameURLPolicy, MainFrameNavigationsFollowTheAllowedAddressesAndChildFramesNeverOpenFiles) {
    struct Case {
        const char* address;
        bool main;
        bool child;
    };
    const Case cases[] = {
        {"http://localhost:3000/next", true, true},
        {"HTTPS://example.com/", true, true},
        {"vt-github://octo/repo/a.html", true, true},
        {"about:blank", true, true},
        {"ABOUT:srcdoc", true, true},
        {"", true, true},
        {"file:///etc/passwd", false, false},
        {"FILE:///etc/passwd", false, false},
        {"data:text/html,hi", false, true},
        {"javascript:alert(1)", false, true},
        {"https://", false, true},
    };
    for (const Case& c : cases) {
        // The second argument says whether the navigation is in the main frame, so each address is
        // asked about twice.
        EXPECT_EQ(FrameURLPolicy::allowsNavigation(c.address, true), c.main) << c.address;
        EXPECT_EQ(FrameURLPolicy::allowsNavigation(c.address, false), c.child) << c.address;
    }
}

// A literal copy of the page's start, up to the opening code tag; the address follows directly,
// with no space or line break between.
constexpr std::string_view unsupportedHead =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
    "html,body{margin:0;height:100%;background:#161616;color:#888;font:14px -apple-system,sans-serif}\n"
    "body{display:flex;align-items:center;justify-content:center;text-align:center;padding:24px;box-sizing:border-box}\n"
    "b{display:block;color:#e2e2e2;margin-bottom:6px}code{word-break:break-all}\n"
    "</style></head><body><div><b>Unsupported source</b><code>";
constexpr std::string_view unsupportedTail = "</code></div></body></html>";

TEST(FrameURLPolicy, TheUnsupportedPageIsTheFixedHeadTheEscapedAddressAndTheTail) {
    // Checks the literal above rather than the policy, so a slip in editing this copy is told
    // apart from a change in the page.
    EXPECT_EQ(unsupportedHead.size(), 400u);
    EXPECT_EQ(FrameURLPolicy::unsupportedHTML(""), std::string(unsupportedHead) + std::string(unsupportedTail));
    // The space and the slashes come through unchanged: the address is shown as text, neither
    // trimmed nor percent-encoded.
    EXPECT_EQ(FrameURLPolicy::unsupportedHTML("file:///tmp/a b"),
              std::string(unsupportedHead) + "file:///tmp/a b" + std::string(unsupportedTail));
}

TEST(FrameURLPolicy, EscapingReplacesAmpersandFirstAndLeavesTheApostrophe) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // The order matters for "<": if the ampersand were replaced last, "&lt;" would turn into
    // "&amp;lt;". The second row shows that text already escaped is escaped again, so a caller
    // must do it exactly once. As the apostrophe stays, the result belongs in text or in
    // double-quoted attributes.
    const Case cases[] = {
        {"&<\"", "&amp;&lt;&quot;"},
        {"&amp;", "&amp;amp;"},
        {"a>b", "a&gt;b"},
        {"it's", "it's"},
        {"x\"><script>alert(1)</script>", "x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameURLPolicy::escapeHTML(c.text), c.escaped) << c.text;
        EXPECT_EQ(FrameURLPolicy::unsupportedHTML(c.text),
                  std::string(unsupportedHead) + c.escaped + std::string(unsupportedTail));
    }
}

TEST(FrameURLPolicy, TheImagePageWrapsTheDataAddressBetweenItsFixedPrefixAndSuffix) {
    const std::string dataURL = "data:image/png;base64,iVBORw0KGgo+/=";
    const std::string page = FrameURLPolicy::imageHTML(dataURL);
    // An ASSERT, because substr below throws if its start lies past the end of the page. The
    // address has no character that needs escaping, so the lengths simply add up: 287 + 36 + 41 =
    // 364.
    ASSERT_EQ(page.size(), 287 + dataURL.size() + 41);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n"
                                 "  html,body{margin:0;padding:0;background:transparent;width:100%;height:100%;"
                                 "overflow:hidden}\n"
                                 "  img{display:block;width:100%;height:100%;object-fit:contain;"
                                 "-webkit-user-drag:none;user-select:none}\n"
                                 "</style></head>\n<body><img src=\""));
    EXPECT_EQ(page.substr(287, dataURL.size()), dataURL);
    EXPECT_EQ(page.substr(287 + dataURL.size()), "\" alt=\"\" draggable=\"false\"></body></html>");
}

TEST(FrameURLPolicy, ACraftedImageAddressCannotLeaveTheSrcAttribute) {
    // The double quote in the middle would end the src attribute if it were copied as it stands;
    // escaped to &quot; it stays part of the value.
    const std::string crafted = "data:image/png;base64,AA\"><script>alert(1)</script><img src=\"";
    const std::string page = FrameURLPolicy::imageHTML(crafted);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // Escaping makes the address longer, so its length in the page is found by taking the fixed
    // 287 and 41 characters off the whole, not from the input's size.
    EXPECT_EQ(page.substr(287, page.size() - 287 - 41),
              "data:image/png;base64,AA&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=&quot;");
}

} // namespace
} // namespace vantora
