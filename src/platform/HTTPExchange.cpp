/*
 * Runs an HTTP request as a coroutine on top of libsoup's callback interface. The coroutine builds
 * the message, arms a deadline and a cancel hook, starts the send and suspends. The send callback
 * stores the status and Location, then starts a chain of reads that goes on until the body ends,
 * passes the cap or fails. These endings, the deadline and cancellation meet in `finish`, which
 * resumes the coroutine; it then turns the flags left in the shared state into a response or an
 * exception. That state has no lock, so callbacks and coroutine must run on one thread.
 */
#include "platform/HTTPExchange.hpp"

#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/mman.h>
#include <unistd.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <memory>

namespace vantora {

namespace {

std::atomic<std::size_t> sessionsMade{0};

// The state of one exchange, shared by the awaiting coroutine and the GIO callbacks. The
// callbacks hold it until they run; the coroutine is resumed exactly once.
struct Exchange {
    SoupSession* session = nullptr;  // a reference of our own
    bool ownsSession = false;        // made for this exchange alone
    SoupMessage* message = nullptr;
    GCancellable* cancellable = nullptr;
    GInputStream* stream = nullptr;
    // Empty until the coroutine suspends, and emptied again by `finish` before it resumes.
    std::coroutine_handle<> waiter;
    HTTPResponse response;
    std::size_t cap = 0;
    // Empty means no transport error. An HTTP error status such as 404 does not set it and reaches
    // the caller as an ordinary response.
    std::string failure;
    bool timedOut = false;
    bool cancelled = false;
    bool finished = false;
    Clock* clock = nullptr;
    Clock::TimerID timer{};
    bool timerArmed = false;
    // 0 stands for no registered callback.
    std::uint64_t cancelCallback = 0;
    CancellationToken token;

    // Also runs when the coroutine throws before sending, so each member may still be null. After
    // a deadline or a cancel, the pending GIO callback can hold the last reference, and the
    // release then happens when that callback returns.
    ~Exchange() {
        if (stream) g_object_unref(stream);
        if (message) g_object_unref(message);
        if (cancellable) g_object_unref(cancellable);
        if (session) {
            // A session of our own is aborted, which closes its connection at once.
            if (ownsSession) soup_session_abort(session);
            g_object_unref(session);
        }
    }
};

// The first caller wins and later calls return at once. The timer and the cancel hook are taken
// down before the resume, because the resumed coroutine may run to its end inside this call. With
// no waiter yet, only `finished` is set, and `await_ready` then skips the suspension.
void finish(const std::shared_ptr<Exchange>& exchange) {
    if (exchange->finished) return;
    exchange->finished = true;
    if (exchange->timerArmed) exchange->clock->cancel(exchange->timer);
    exchange->timerArmed = false;
    if (exchange->cancelCallback) exchange->token.removeCallback(exchange->cancelCallback);
    exchange->cancelCallback = 0;
    if (auto waiter = std::exchange(exchange->waiter, {})) waiter.resume();
}

void readMore(const std::shared_ptr<Exchange>& exchange);

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the heap-allocated reference made when the read was started, so every return path
    // below frees it.
    std::unique_ptr<std::shared_ptr<Exchange>> holder(static_cast<std::shared_ptr<Exchange>*>(data));
    auto exchange = *holder;
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    // A deadline or a cancel came first and the coroutine may already have moved the response out,
    // so a late result is only released, never stored.
    if (exchange->finished) {
        if (bytes) g_bytes_unref(bytes);
        if (error) g_error_free(error);
        return;
    }
    if (!bytes) {
        exchange->failure = error ? error->message : "The connection was lost.";
        if (error) g_error_free(error);
        finish(exchange);
        return;
    }
    gsize size = 0;
    const char* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty chunk without an error is how GIO reports the end of the stream.
    if (size == 0) {
        g_bytes_unref(bytes);
        finish(exchange);
        return;
    }
    // One byte beyond the cap is let in to tell a full body from an oversized one. With a cap of
    // 10 and 8 bytes held, room is 3: a chunk of 5 adds 3, giving 11, which is cut back to 10 and
    // flagged. A chunk of 2 gives exactly 10 and reading goes on to the normal end. The body never
    // exceeds the cap when a read starts, so room is at least 1.
    const std::size_t room = exchange->cap + 1 - exchange->response.body.size();
    exchange->response.body.append(chunk, std::min<std::size_t>(size, room));
    g_bytes_unref(bytes);
    if (exchange->response.body.size() > exchange->cap) {
        exchange->response.body.resize(exchange->cap);
        exchange->response.bodyTooLarge = true;
        finish(exchange);
        return;
    }
    readMore(exchange);
}

// Asks for at most 262144 bytes. The next read starts only from `onRead`, so two reads never
// overlap on the stream. The new shared pointer keeps the state alive until the callback takes it
// back.
void readMore(const std::shared_ptr<Exchange>& exchange) {
    g_input_stream_read_bytes_async(exchange->stream, 256 * 1024, G_PRIORITY_DEFAULT, exchange->cancellable, onRead,
                                    new std::shared_ptr<Exchange>(exchange));
}

void onSent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Exchange>> holder(static_cast<std::shared_ptr<Exchange>*>(data));
    auto exchange = *holder;
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    if (exchange->finished) {
        if (stream) g_object_unref(stream);
        if (error) g_error_free(error);
        return;
    }
    if (!stream) {
        exchange->failure = error ? error->message : "The request failed.";
        if (error) g_error_free(error);
        finish(exchange);
        return;
    }
    // The state now owns the stream and releases it in its destructor.
    exchange->stream = stream;
    exchange->response.status = soup_message_get_status(exchange->message);
    // The header is copied whatever the status is; the string stays empty when the header is
    // absent.
    if (const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(exchange->message), "Location")) {
        exchange->response.location = location;
    }
    readMore(exchange);
}

// Holds a plain pointer: the coroutine's own `exchange` keeps the state alive while it waits.
struct ExchangeAwaiter {
    Exchange* exchange;
    bool await_ready() const { return exchange->finished; }
    // Returns void, so the coroutine always stays suspended here until `finish` resumes it.
    void await_suspend(std::coroutine_handle<> handle) { exchange->waiter = handle; }
    void await_resume() {}
};

} // namespace

HTTPBodyFile::~HTTPBodyFile() {
    if (fd >= 0) ::close(fd);
}

// The caller owns the returned reference. An idle timeout of 0 leaves unused connections open, and
// a null proxy resolver makes the session connect without a proxy.
SoupSession* newHTTPSession(unsigned ioTimeoutSeconds, bool direct) {
    ++sessionsMade;
    SoupSession* session = soup_session_new_with_options("timeout", ioTimeoutSeconds, "idle-timeout", 0u, nullptr);
    if (direct) g_object_set(session, "proxy-resolver", nullptr, nullptr);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_COOKIE_JAR);
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CACHE);
    return session;
}

std::size_t httpSessionsMade() { return sessionsMade.load(); }

Task<HTTPResponse> sendHTTPRequest(HTTPRequest request, SoupSession* session, CancellationToken token) {
    token.checkCancellation();
    auto exchange = std::make_shared<Exchange>();
    exchange->cap = request.maxBodyBytes;
    exchange->token = token;
    exchange->clock = &Clock::current();
    exchange->ownsSession = session == nullptr;
    // Either branch yields one reference for the destructor to drop. The session made here has no
    // I/O timeout, so the deadline timer below is the only time limit on it.
    exchange->session = session ? static_cast<SoupSession*>(g_object_ref(session)) : newHTTPSession(0, request.direct);
    exchange->message = soup_message_new(request.method.c_str(), request.url.c_str());
    // libsoup returns null when it cannot parse the address.
    if (!exchange->message) throw NetworkError("The address is not valid.");
    // Redirects come back as answers: a credential must never follow one.
    soup_message_add_flags(exchange->message, SOUP_MESSAGE_NO_REDIRECT);
    auto* headers = soup_message_get_request_headers(exchange->message);
    // Replacing leaves one value per name. The body setters below run later and set Content-Type
    // from `contentType`, so with a body that value wins over one in `headers`.
    for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // An empty file cannot be mapped, so size 0 goes straight to the stream branch, as does a file
    // whose mapping fails.
    void* mapped = request.bodyFile && request.bodyFile->size > 0
                       ? ::mmap(nullptr, request.bodyFile->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, request.bodyFile->fd, 0)
                       : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        // The file's pages, mapped in one go, are sent as bytes: libsoup writes from memory as
        // fast as the socket takes it, where reading a stream costs a main-loop turn per piece.
        struct Mapping {
            void* address;
            std::size_t size;
            std::shared_ptr<const HTTPBodyFile> file;
        };
        auto* mapping = new Mapping{mapped, static_cast<std::size_t>(request.bodyFile->size), request.bodyFile};
        // GBytes does not copy the pages. The free function unmaps them when the last reference
        // goes, which may be after this coroutine has ended, so the mapping record carries its own
        // hold on the file.
        GBytes* bytes = g_bytes_new_with_free_func(mapped, mapping->size, [](gpointer data) {
            std::unique_ptr<Mapping> owned(static_cast<Mapping*>(data));
            ::munmap(owned->address, owned->size);
        }, mapping);
        soup_message_set_request_body_from_bytes(exchange->message, request.contentType.c_str(), bytes);
        g_bytes_unref(bytes);
    } else if (request.bodyFile) {
        // A descriptor of the stream's own, read from the start; the holder keeps the file.
        const int fd = ::dup(request.bodyFile->fd);
        // A duplicated descriptor shares its offset with the original, so the position must be set
        // back to 0 or an earlier read would cut off the start of the body.
        if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            if (fd >= 0) ::close(fd);
            throw NetworkError("The request could not be read.");
        }
        // TRUE hands the descriptor to the stream, which closes it.
        GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
        soup_message_set_request_body(exchange->message, request.contentType.c_str(), stream,
                                      static_cast<gssize>(request.bodyFile->size));
        g_object_unref(stream);
    } else if (request.body) {
        // The bytes stay owned by the shared string; libsoup holds a reference until it is done.
        auto* owner = new std::shared_ptr<const std::string>(request.body);
        GBytes* bytes = g_bytes_new_with_free_func(request.body->data(), request.body->size(),
                                                   [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
                                                   owner);
        soup_message_set_request_body_from_bytes(exchange->message, request.contentType.c_str(), bytes);
        g_bytes_unref(bytes);
    }
    exchange->cancellable = g_cancellable_new();

    // The timer and the cancel hook hold weak references, so neither keeps a finished exchange
    // alive.
    std::weak_ptr<Exchange> weak = exchange;
    exchange->timer = exchange->clock->schedule(request.timeout, [weak] {
        if (auto strong = weak.lock()) {
            // The timer is already firing, so `finish` must not try to cancel it.
            strong->timerArmed = false;
            if (strong->finished) return;
            strong->timedOut = true;
            g_cancellable_cancel(strong->cancellable);
            finish(strong);
        }
    });
    exchange->timerArmed = true;
    exchange->cancelCallback = token.onCancel([weak] {
        if (auto strong = weak.lock()) {
            if (strong->finished) return;
            strong->cancelled = true;
            g_cancellable_cancel(strong->cancellable);
            // Resume in a later turn, never inside the canceller's call.
            strong->clock->schedule(Clock::Duration(0), [weak] {
                if (auto again = weak.lock()) finish(again);
            });
        }
    });

    if (!exchange->finished) {
        soup_session_send_async(exchange->session, exchange->message, G_PRIORITY_DEFAULT, exchange->cancellable, onSent,
                                new std::shared_ptr<Exchange>(exchange));
        ExchangeAwaiter sent{exchange.get()};
        co_await sent;
    }
    // Whatever the outcome, this exchange's transfer ends here.
    g_cancellable_cancel(exchange->cancellable);
    // The order matters: cancelling makes the pending GIO call fail too, so `failure` may hold its
    // message, and the deadline can fire before the deferred resume. Cancellation is reported
    // ahead of both. An oversized body is no error and returns with its flag set.
    if (exchange->cancelled) throw CancelledError();
    if (exchange->timedOut) throw NetworkError("The request timed out.");
    if (!exchange->failure.empty()) throw NetworkError(exchange->failure);
    co_return std::move(exchange->response);
}

} // namespace vantora
