/*
 * Answers WebKit's custom-scheme requests with files fetched from GitHub. start() registers a
 * request in running_ and launches serve(), which gets the token from loadToken(), has source_ map
 * the address, awaits the transfer and finishes the request. An entry in running_ stands for one
 * unanswered request and one reference to it; whoever removes the entry must drop that reference.
 * After a suspension the coroutines check lifetime_ before touching members, since the handler may
 * be gone by then.
 */
#include "sources/GitHubFrameSchemeHandler.hpp"

#include "platform/Keychain.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <atomic>

namespace vantora {

namespace {

// Shared by all handlers and counted up when a read begins, whether or not it yields a token.
std::atomic<std::size_t> keyringReadCount{0};

GQuark errorDomain() { return g_quark_from_static_string("Vantora.GitHubFrame"); }

void failRequest(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(errorDomain(), 1, GitHubFrameSchemeHandler::unavailableText);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// True when the request is for the view's own current address, which marks a new page load. A
// missing view or address counts as an ordinary resource.
bool isPageRequest(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    return page && uri && std::string_view(page) == uri;
}

} // namespace

GitHubFrameSchemeHandler::GitHubFrameSchemeHandler(GitHubFrameSource source) : source_(std::move(source)) {}

GitHubFrameSchemeHandler::~GitHubFrameSchemeHandler() {
    // The map is emptied first, so code that runs during a cancel finds no entry to finish or
    // release again. lifetime_ is still valid in this body, so it is the cancelled token that
    // turns serve() away.
    auto running = std::move(running_);
    for (auto& [request, cancel] : running) {
        cancel->cancel();
        g_object_unref(request);
    }
    if (session_) {
        soup_session_abort(session_);
        g_object_unref(session_);
    }
}

// The returned function and its copies share ownership of the handler, which lives until the last
// copy is destroyed.
std::function<void(WebKitURISchemeRequest*)> GitHubFrameSchemeHandler::handlerFor(const std::string& pageAddress) {
    auto source = GitHubFrameSource::fromURL(pageAddress);
    if (!source) return {};
    auto handler = std::make_shared<GitHubFrameSchemeHandler>(std::move(*source));
    return [handler](WebKitURISchemeRequest* request) { handler->start(request); };
}

std::size_t GitHubFrameSchemeHandler::keyringReads() { return keyringReadCount.load(); }

std::string GitHubFrameSchemeHandler::contentType(std::string_view address) {
    std::string path(address);
    // Query and fragment go first, since either may hold a slash or dot: "a/b.css?v=1/2.0" must
    // give "b.css". A name without a dot, or an address ending in "/", keeps the default type.
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string mime = "application/octet-stream";
    if (name.find('.') != std::string::npos) {
        gboolean uncertain = FALSE;
        char* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
        if (type) {
            char* asMime = g_content_type_get_mime_type(type);
            // Only the name is known, so the guess is always marked uncertain: it is the registry's
            // type for the extension all the same.
            if (asMime) mime = asMime;
            g_free(asMime);
            g_free(type);
        }
    }
    if (mime.rfind("text/", 0) == 0) mime += "; charset=utf-8";
    return mime;
}

// Reads the keyring for a new page load or when no token is cached, so while no key is saved every
// request reads again. Token and session are dropped before the wait, so nothing from the previous
// load is reused.
Task<std::optional<std::string>> GitHubFrameSchemeHandler::loadToken(bool newPageLoad) {
    if (newPageLoad || !token_) {
        auto alive = lifetime_.weak();
        const auto generation = tokenReads_.next();
        token_.reset();
        if (session_) {
            g_object_unref(session_);
            session_ = nullptr;
        }
        ++keyringReadCount;
        // The keyring answers on the main context when it can; the request waits for it.
        auto reading = KeychainHelper::load("gh_token");
        auto loaded = co_await std::move(reading);
        if (!alive) co_return std::nullopt;
        std::optional<std::string> token;
        // Any other result of the read leaves the token empty, and the request then fails with the
        // common error.
        if (auto* saved = std::get_if<std::string>(&loaded)) token = std::move(*saved);
        if (!tokenReads_.isCurrent(generation)) co_return token_;  // a newer page load's read decides
        token_ = std::move(token);
    }
    // No suspension lies between storing the token and this line, so a stored token comes with a
    // session.
    if (token_ && !session_) session_ = newGitHubSession(15);
    co_return token_;
}

void GitHubFrameSchemeHandler::start(WebKitURISchemeRequest* request) {
    auto cancel = std::make_shared<CancellationSource>();
    // Keeps the request alive across the waits, and its address unique as the map's key.
    g_object_ref(request);
    // Must come before serve(): with an empty address serve() reaches its lookup in running_
    // without suspending, and would leave the request unanswered if the entry were missing.
    running_[request] = cancel;
    serve(request, cancel->token()).detach();
}

// Does nothing for a request already finished or stopped. The entry is removed before the cancel,
// so a coroutine resumed by it finds nothing to finish.
void GitHubFrameSchemeHandler::stop(WebKitURISchemeRequest* request) {
    auto found = running_.find(request);
    if (found == running_.end()) return;
    auto cancel = found->second;
    running_.erase(found);
    cancel->cancel();
    g_object_unref(request);
}

Task<void> GitHubFrameSchemeHandler::serve(WebKitURISchemeRequest* request, CancellationToken cancel) {
    auto alive = lifetime_.weak();
    // The request stays referenced in `running_` until it is finished or stopped.
    std::optional<std::string> body;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string address = uri ? uri : "";
    if (!address.empty()) {
        auto reading = loadToken(isPageRequest(request));
        auto token = co_await std::move(reading);
        if (!alive || cancel.isCancelled()) co_return;
        if (token) {
            // A refused address or key comes back as text, which is ignored here; body stays
            // empty, just as after a failed transfer or a status other than 200.
            auto mapped = source_.request(address, *token);
            if (auto* http = std::get_if<GitHubHTTPRequest>(&mapped)) {
                try {
                    auto exchange = sendGitHubRequest(std::move(*http), session_, cancel);
                    auto response = co_await std::move(exchange);
                    if (response.status == 200 && !response.bodyTooLarge) body = std::move(response.body);
                } catch (const GitHubTransportError&) {
                } catch (const CancelledError&) {
                }
            }
        }
    }
    // Nothing reaches WebKit for a stopped request, or once the handler is gone (it stopped
    // every request it held).
    if (!alive || cancel.isCancelled()) co_return;
    // `this` is alive: checked through `alive` just above, with no suspension since.
    auto found = running_.find(request);
    if (found == running_.end()) co_return;
    running_.erase(found);
    if (body) {
        const auto size = static_cast<gint64>(body->size());
        // The bytes are handed over without a copy: the heap string lives until the last reference
        // to the GBytes is dropped. The size was taken above because this move empties the body.
        auto* held = new std::string(std::move(*body));
        GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, held);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
        const std::string type = contentType(address);
        // The content type is set without its charset parameter; the full form goes into the
        // response header below.
        const std::string mime = type.substr(0, type.find(';'));
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    } else {
        failRequest(request);
    }
    // Drops the reference taken in start(), on success and failure alike.
    g_object_unref(request);
}

} // namespace vantora
