#pragma once
// The sample site ("Northstar", a one-page analytics dashboard): written into a private folder
// of its own, with its correct style sheet, the broken one the sample project writes after
// taking its reference picture, and the acceptance check of a capture of the repaired page.

#include "review/OrvexCapture.hpp"
#include "review/OrvexError.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vantora::OrvexDemoFixture {

extern const char* const indexHTML;
extern const char* const goodCSS;
extern const char* const appJS;

// goodCSS with the three rules broken (card grid, heading, call to action).
std::string brokenCSS();

// A fresh sample folder: "OrvexDemo" (made private) is emptied, then a new UUID-named folder
// with index.html, styles.css and app.js is written; its location is returned.
Result<std::filesystem::path, OrvexError> create();

// The failure texts of a capture of the sample page, in order; empty when the design is restored.
std::vector<std::string> check(const OrvexCapture& capture);

} // namespace vantora::OrvexDemoFixture
