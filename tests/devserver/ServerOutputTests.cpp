/*
 * Feeds chunks of bytes to a bounded output buffer and checks the text read back from it. Chunks
 * may split a UTF-8 character or hold invalid bytes, so decoding is checked on the joined result.
 * The buffer's text then goes to the port parser, which is also run alone on a table of accepted
 * and refused lines.
 */
#include "devserver/ServerOutput.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

TEST(ServerOutput, AChunkEndingInsideACharacterKeepsItsTailForTheNextChunk) {
    // "é" is C3 A9, "€" is E2 82 AC, "😀" is F0 9F 98 80: split each across two chunks.
    const std::string text = "port é € 😀\nVANTORA_CATALOG_PORT=4500\n";
    // Cuts 0 and text.size() are included, so an empty first or last chunk is covered too.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        ServerOutput output;
        output.append(text.substr(0, cut));
        output.append(text.substr(cut));
        EXPECT_EQ(output.text(), text) << cut;
        EXPECT_EQ(reportedCataloguePort(output.text()), 4500) << cut;
    }
    // Byte by byte.
    ServerOutput output;
    for (char c : text) output.append(std::string_view(&c, 1));
    EXPECT_EQ(output.text(), text);
}

TEST(ServerOutput, KeepsTheNewestBytesAndCutsToCharactersOnlyWhenRead) {
    ServerOutput output(100);
    std::string all;
    for (int i = 0; i < 50; ++i) {
        const std::string line = "line " + std::to_string(i) + " ü\n";
        all += line;
        output.append(line);
    }
    EXPECT_LE(output.byteCount(), 100u);
    const std::string kept = output.text();
    // The 50 lines come to 540 bytes against a limit of 100, so the kept text must be an exact
    // suffix of everything appended.
    EXPECT_EQ(all.substr(all.size() - kept.size()), kept);
    EXPECT_EQ(ServerOutput::lastCharacters("abcdé", 2), "dé");
    EXPECT_EQ(ServerOutput::lastCharacters("e\u0301x", 2), "e\u0301x");  // a cluster counts once
    EXPECT_EQ(ServerOutput::lastCharacters("ab", 5), "ab");

    std::string big(20000, 'x');
    big += "END";
    EXPECT_EQ(ServerOutput::lastCharacters(big, 16000).size(), 16000u);
    // Bytes that are not UTF-8 read as replacement characters, not as a lost chunk.
    ServerOutput invalid;
    invalid.append("ok \xff\xfe ok\n");
    EXPECT_EQ(invalid.text(), "ok \uFFFD\uFFFD ok\n");
}

TEST(ServerOutput, ReportedPortParsing) {
    // A port counts from 1024 to 65535, and a plus sign is accepted. Spaces or a carriage return
    // around the number refuse it. A refused line also ends the search: 70000 followed by a valid
    // 4500 gives nothing.
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"VANTORA_CATALOG_PORT=4500\n", 4500},
        {"starting\n\nVANTORA_CATALOG_PORT=4998", 4998},
        {"VANTORA_CATALOG_PORT=+4500\n", 4500},
        {"VANTORA_CATALOG_PORT=1024\n", 1024},
        {"VANTORA_CATALOG_PORT=65535\n", 65535},
        {"VANTORA_CATALOG_PORT=1023\n", std::nullopt},
        {"VANTORA_CATALOG_PORT=70000\nVANTORA_CATALOG_PORT=4500\n", std::nullopt},
        {"VANTORA_CATALOG_PORT= 4500\n", std::nullopt},
        {"VANTORA_CATALOG_PORT=4500 \n", std::nullopt},
        {"VANTORA_CATALOG_PORT=4500\r\n", std::nullopt},
        {"booting\r\nVANTORA_CATALOG_PORT=4500\r\n", std::nullopt},
        {"VANTORA_CATALOG_PORT=\n", std::nullopt},
        {"VANTORA_CATALOG_PORT=-4500\n", std::nullopt},
        {"  VANTORA_CATALOG_PORT=4500\n", std::nullopt},
        {"no port here\n", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(reportedCataloguePort(text), port) << text;
}

} // namespace
} // namespace vantora
