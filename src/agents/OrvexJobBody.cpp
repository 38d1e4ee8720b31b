#include "agents/OrvexJobBody.hpp"

#include "model/JSONValue.hpp"

namespace vantora {

namespace {

void appendString(std::string& out, const std::string& text) { appendJSONString(out, text, /*escapeSlashes=*/false); }

} // namespace

std::string OrvexJobBody::write() const {
    std::size_t estimate = 64 + kind.size() + (dom ? dom->size() + 16 : 0);
    for (const auto& image : images) estimate += image.size() + 32;  // the string writer asks for 16 spare bytes
    if (files) {
        for (const auto& file : *files) estimate += file.path.size() + file.content.size() + file.content.size() / 16 + 128;
    }
    std::string findingsText = findings ? findings->dump() : std::string();
    std::string commentsText = comments ? comments->dump() : std::string();
    estimate += findingsText.size() + commentsText.size() + 32;

    std::string out;
    out.reserve(estimate);
    out += "{\"kind\":";
    appendString(out, kind);
    out += ",\"images\":[";
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (i) out.push_back(',');
        appendString(out, images[i]);
    }
    out.push_back(']');
    if (dom) {
        out += ",\"dom\":";
        appendString(out, *dom);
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
            appendString(out, file.path);
            out += ",\"content\":";
            appendString(out, file.content);
            out += ",\"hash\":";
            appendString(out, file.hash);
            out.push_back('}');
        }
        out.push_back(']');
    }
    out.push_back('}');
    return out;
}

} // namespace vantora
