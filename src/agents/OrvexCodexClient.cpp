#include "agents/OrvexCodexClient.hpp"

#include "model/AgentProvider.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vantora {

namespace {

bool isHexToken(const std::string& token) {
    if (token.size() != 64) return false;
    for (char c : token) {
        if (!g_ascii_isxdigit(c)) return false;
    }
    return true;
}

} // namespace

std::optional<OrvexCodexConnection> OrvexCodexConnection::decode(const std::string& json) {
    auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto version = parsed.find("version");
    auto url = parsed.find("url");
    auto token = parsed.find("token");
    if (version == parsed.end() || url == parsed.end() || token == parsed.end()) return std::nullopt;
    if (!url->is_string() || !token->is_string()) return std::nullopt;
    OrvexCodexConnection out;
    if (version->is_number_integer()) {
        out.version = version->get<std::int64_t>();
    } else if (version->is_number_float()) {
        double value = version->get<double>();
        if (!std::isfinite(value) || value != static_cast<double>(static_cast<std::int64_t>(value)) ||
            value < -9.0e18 || value > 9.0e18) {
            return std::nullopt;
        }
        out.version = static_cast<std::int64_t>(value);
    } else {
        return std::nullopt;
    }
    out.url = url->get<std::string>();
    out.token = token->get<std::string>();
    return out;
}

std::string OrvexCodexConnection::encode() const {
    nlohmann::json json = {{"version", version}, {"url", url}, {"token", token}};
    return json.dump();
}

std::string OrvexCodexConnection::validatedURL() const {
    const OrvexError invalid("This is not a valid local " + AgentProvider::current().name() + " connector file.");
    if (version != 1 || !isHexToken(token)) throw invalid;
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        if (error) g_error_free(error);
        throw invalid;
    }
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    bool ok = text(g_uri_get_scheme(uri)) == "http" && text(g_uri_get_host(uri)) == "127.0.0.1" &&
              g_uri_get_port(uri) > 0 && !g_uri_get_userinfo(uri) && !g_uri_get_query(uri) &&
              !g_uri_get_fragment(uri) && (text(g_uri_get_path(uri)).empty() || text(g_uri_get_path(uri)) == "/");
    // An explicit port: the text after the host must carry it.
    ok = ok && url.find("127.0.0.1:") != std::string::npos;
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (!ok) throw invalid;
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

OrvexCodexClient::OrvexCodexClient(OrvexCodexConnection connection)
    : connection_(std::move(connection)), baseURL_(connection_.validatedURL()) {}

HTTPRequest OrvexCodexClient::request(const std::string& method, const std::string& path) const {
    HTTPRequest out;
    out.method = method;
    out.url = baseURL_ + path;
    out.timeout = std::chrono::milliseconds(20000);
    out.maxBodyBytes = 4 * 1024 * 1024;
    out.direct = true;
    out.headers["Authorization"] = "Bearer " + connection_.token;
    out.headers["Accept"] = "application/json";
    return out;
}

Task<void> OrvexCodexClient::health() {
    auto name = AgentProvider::current().name();
    auto response = co_await sendHTTPRequest(request("GET", "health"));
    if (response.status < 200 || response.status > 299) {
        throw NetworkError("The " + name + " connector answered HTTP " + std::to_string(response.status) + ".");
    }
    auto json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    bool offersFixes = false;
    if (json.is_object()) {
        auto features = json.find("features");
        if (features != json.end() && features->is_array()) {
            for (const auto& feature : *features) {
                if (feature.is_string() && feature.get<std::string>() == "fix-comments") offersFixes = true;
            }
        }
    }
    if (!offersFixes) throw OrvexError("Restart the Vantora Studio " + name + " connector, then connect again.");
}

Task<void> OrvexCodexClient::cancel() {
    if (!currentJob) co_return;
    auto job = *currentJob;
    currentJob.reset();
    try {
        gchar* escaped = g_uri_escape_string(job.c_str(), nullptr, FALSE);
        std::string path = "jobs/" + std::string(escaped ? escaped : "");
        g_free(escaped);
        (void)co_await sendHTTPRequest(request("DELETE", path));
    } catch (...) {
        // The job ends with the connector either way; nothing to report.
    }
}

} // namespace vantora
