/*
 * Runs jobs on a connector at the loopback address over HTTP with a bearer token. The constructor
 * validates the connection record, so requests are built on a base URL that has passed the checks.
 * health(), start() and poll() share exchange(), which turns oversized, non-object and non-2xx
 * replies into exceptions, while a cancel sends its DELETE directly and swallows failures. The
 * current job's id sits in shared state: start() sets it, and completion or a cancel clears it.
 */
#include "agents/OrvexCodexClient.hpp"
#include "agents/AgentJobReport.hpp"
#include "model/ProjectMapSnapshot.hpp"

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

// Checks the shape alone and answers nullopt for anything malformed; validatedURL() judges the
// values.
std::optional<OrvexCodexConnection> OrvexCodexConnection::decode(const std::string& json) {
    auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto version = parsed.find("version");
    auto url = parsed.find("url");
    auto token = parsed.find("token");
    if (version == parsed.end() || url == parsed.end() || token == parsed.end()) return std::nullopt;
    if (!url->is_string() || !token->is_string()) return std::nullopt;
    OrvexCodexConnection out;
    // 1 and 1.0 both decode to version 1, while 1.5 or a string is refused.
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

// Returns a URL rebuilt from the port, not the stored text, so that it ends in one slash and a
// path can be appended: records ending in :8080 and :8080/ both give a base ending in :8080/.
std::string OrvexCodexConnection::validatedURL() const {
    const OrvexFailure invalid("This is not a valid local " + AgentProvider::current().name() + " connector file.");
    if (version != 1 || !isHexToken(token)) throw invalid;
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        if (error) g_error_free(error);
        throw invalid;
    }
    // GLib returns null for an absent part, which std::string must not be built from.
    auto text = [](const char* value) { return std::string(value ? value : ""); };
    bool ok = text(g_uri_get_scheme(uri)) == "http" && text(g_uri_get_host(uri)) == "127.0.0.1" &&
              g_uri_get_port(uri) > 0 && !g_uri_get_userinfo(uri) && !g_uri_get_query(uri) &&
              !g_uri_get_fragment(uri) && (text(g_uri_get_path(uri)).empty() || text(g_uri_get_path(uri)) == "/");
    // GUri reports the scheme in lower case; the record's must be "http" as written. An
    // explicit port: the text after the host must carry it.
    ok = ok && url.rfind("http://127.0.0.1:", 0) == 0;
    // Read before the unref, which may free the URI; the throw waits until after it so that a
    // refused URL does not leak.
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    if (!ok) throw invalid;
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Members are initialised in their declaration order, so connection_ has to stay declared ahead of
// baseURL_, which is computed from it.
OrvexCodexClient::OrvexCodexClient(OrvexCodexConnection connection)
    : connection_(std::move(connection)), baseURL_(connection_.validatedURL()) {}

HTTPRequest OrvexCodexClient::request(const std::string& method, const std::string& path) const {
    HTTPRequest out;
    out.method = method;
    out.url = baseURL_ + path;
    out.timeout = std::chrono::milliseconds(60000);
    // Room for a result over the 150,000-byte limit, so that it is refused by its size and
    // cancelled rather than cut off.
    out.maxBodyBytes = 16 * 1024 * 1024;
    out.direct = true;
    out.headers["Authorization"] = "Bearer " + connection_.token;
    out.headers["Accept"] = "application/json";
    return out;
}

HTTPRequest OrvexCodexClient::deleteRequest(const std::string& id) const {
    // Escaping keeps the id a single path segment: a/b becomes jobs/a%2Fb.
    gchar* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
    std::string path = "jobs/" + std::string(escaped ? escaped : "");
    g_free(escaped);
    auto out = request("DELETE", path);
    out.timeout = std::chrono::milliseconds(20000);
    return out;
}

// The arguments are taken by value so that the coroutine owns them while it is suspended. Status
// is judged after parsing, because an error reply may carry the connector's own message in its
// JSON.
Task<nlohmann::json> OrvexCodexClient::exchange(std::string method, std::string path, AgentJobRequest body,
                                                CancellationToken token) {
    auto name = AgentProvider::current().name();
    auto outgoing = request(method, path);
    outgoing.body = std::move(body.text);
    outgoing.bodyFile = std::move(body.file);
    auto response = co_await sendHTTPRequest(std::move(outgoing), token);
    if (response.bodyTooLarge) throw OrvexFailure(name + " result is too large.");
    // The reader's own error passes on unchanged, whatever the status said.
    auto json = nlohmann::json::parse(response.body);
    if (!json.is_object()) throw OrvexFailure("Invalid local " + name + " response.");
    if (response.status < 200 || response.status > 299) {
        auto error = json.find("error");
        if (error != json.end() && error->is_string()) throw OrvexFailure(error->get<std::string>());
        throw OrvexFailure("Reconnect the local " + name + " connector.");
    }
    co_return json;
}

Task<void> OrvexCodexClient::health() {
    auto name = AgentProvider::current().name();
    auto json = co_await exchange("GET", "health", AgentJobRequest(), CancellationToken());
    // A missing or non-array features value counts as not offering it.
    bool offersFixes = false;
    auto features = json.find("features");
    if (features != json.end() && features->is_array()) {
        for (const auto& feature : *features) {
            if (feature.is_string() && feature.get<std::string>() == "fix-comments") offersFixes = true;
        }
    }
    if (!offersFixes) throw OrvexFailure("Restart the Vantora Studio " + name + " connector, then connect again.");
}

Task<std::string> OrvexCodexClient::start(AgentJobRequest body, CancellationToken token) {
    auto name = AgentProvider::current().name();
    auto started = co_await exchange("POST", "jobs", std::move(body), token);
    // The id is checked before it is stored, so a bad reply leaves the former jobID in place. A
    // later start replaces the stored id without cancelling the earlier job.
    auto idValue = started.find("id");
    if (idValue == started.end() || !idValue->is_string() || !isUUIDText(idValue->get<std::string>())) {
        throw OrvexFailure(name + " did not start a run.");
    }
    std::string id = idValue->get<std::string>();
    state_->jobID = id;
    co_return id;
}

Task<AgentJobReport> OrvexCodexClient::poll(std::string id, CancellationToken token) {
    auto name = AgentProvider::current().name();
    gchar* escaped = g_uri_escape_string(id.c_str(), nullptr, FALSE);
    const std::string path = "jobs/" + std::string(escaped ? escaped : "");
    g_free(escaped);
    auto reply = co_await exchange("GET", path, AgentJobRequest(), token);
    AgentJobReport out;
    auto text = [&reply](const char* key) -> std::optional<std::string> {
        auto value = reply.find(key);
        if (value == reply.end() || !value->is_string()) return std::nullopt;
        return value->get<std::string>();
    };
    // A missing or non-string status becomes empty text, which is not "complete", so any result is
    // then ignored.
    out.status = text("status").value_or("");
    out.stage = text("stage");
    out.error = text("error");
    if (out.status == "complete") {
        if (auto value = reply.find("result"); value != reply.end()) {
            // Measured in the form the agent's answer is passed on in.
            if (value->is_object() && value->dump().size() > maxResultBytes) throw OrvexFailure(name + " result is too large.");
            out.result = JSONValue::from(*value);
        }
        // Cleared only for the same id, so polling an older job does not forget a newer one. An
        // oversized result throws before this point and leaves the id for cancel() to use.
        if (state_->jobID == id) state_->jobID.reset();
    }
    co_return out;
}

// Returns without waiting for the delete. The coroutine gets the shared state and a finished
// request, not the client, so the client may go first.
void OrvexCodexClient::cancel(const std::string& id) { cancelJob(state_, deleteRequest(id), id).detach(); }

Task<void> OrvexCodexClient::cancelJob(std::shared_ptr<State> state, HTTPRequest remove, std::string id) {
    // Forgotten before the request is sent, so a second cancel() meanwhile finds no job, even if
    // this delete fails.
    if (state->jobID == id) state->jobID.reset();
    try {
        (void)co_await sendHTTPRequest(std::move(remove));
    } catch (...) {
        // The job ends with the connector either way; nothing to report.
    }
}

Task<void> OrvexCodexClient::cancel() {
    if (!state_->jobID) co_return;
    // Copied, because cancelJob() resets the optional it came from.
    auto id = *state_->jobID;
    co_await cancelJob(state_, deleteRequest(id), id);
}

} // namespace vantora
