#include "agents/OrvexJobBody.hpp"

namespace vantora {

void appendJSONString(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the stretch that needs no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(text, run, std::string::npos);
    out.push_back('"');
}

std::string OrvexJobBody::write() const {
    std::size_t estimate = 64 + kind.size() + (dom ? dom->size() + 16 : 0);
    for (const auto& image : images) estimate += image.size() + 3;
    if (files) {
        for (const auto& file : *files) estimate += file.path.size() + file.content.size() + file.content.size() / 16 + 128;
    }
    std::string findingsText = findings ? findings->dump() : std::string();
    std::string commentsText = comments ? comments->dump() : std::string();
    estimate += findingsText.size() + commentsText.size() + 32;

    std::string out;
    out.reserve(estimate);
    out += "{\"kind\":";
    appendJSONString(out, kind);
    out += ",\"images\":[";
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (i) out.push_back(',');
        appendJSONString(out, images[i]);
    }
    out.push_back(']');
    if (dom) {
        out += ",\"dom\":";
        appendJSONString(out, *dom);
    }
    if (findings) {
        out += ",\"findings\":";
        out += findingsText;
    }
    if (comments) {
        out += ",\"comments\":";
        out += commentsText;
    }
    if (files) {
        out += ",\"files\":[";
        bool first = true;
        for (const auto& file : *files) {
            if (!first) out.push_back(',');
            first = false;
            out += "{\"path\":";
            appendJSONString(out, file.path);
            out += ",\"content\":";
            appendJSONString(out, file.content);
            out += ",\"hash\":";
            appendJSONString(out, file.hash);
            out.push_back('}');
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

} // namespace vantora
