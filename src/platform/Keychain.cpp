/*
 * Stores, finds and deletes secrets by key, turning callback-style keyring calls into coroutines.
 * An operation in `KeychainHelper` wraps a backend call in `BackendCall`, awaits it, and maps the
 * result to a value or a `KeychainError`. The backend sits in one process-wide slot, filled with
 * the Secret Service on first use. Its calls race libsecret's callback against a timer through
 * `SecretCall`, so the awaiting coroutine gets one answer even when the keyring stays silent. The
 * in-memory backend answers before its call returns, and `BackendCall` handles both timings.
 */
#include "platform/Keychain.hpp"

#include "platform/Log.hpp"

#include <glib.h>
#include <libsecret/secret.h>

#include <utility>

namespace vantora {

namespace {

// The length is passed explicitly, and GLib then also rejects a zero byte inside the text. An
// empty string is valid.
bool isValidUTF8(const std::string& bytes) {
    return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

// Null until the first use, and again after a test passes nullptr.
std::unique_ptr<KeychainBackend>& backendSlot() {
    static std::unique_ptr<KeychainBackend> slot;
    return slot;
}

const SecretSchema* schema() {
    // The schema name is left out of matching, so an item is found by its service and account
    // attributes alone, whichever schema it was stored under. The null entry ends the attribute
    // list.
    static const SecretSchema value = {
        "app.morvaine.vantora.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

// Takes ownership of the error and frees it, so callers must not use it afterwards. A null error
// gives -1. A code of 0 also becomes -1: `G_IO_ERROR_FAILED` is 0, for example, and would
// otherwise read as success.
KeychainBackend::Failure failureFrom(GError* error) {
    KeychainBackend::Failure failure;
    failure.status = error ? static_cast<std::int32_t>(error->code) : -1;
    failure.message = error && error->message ? error->message : "";
    if (failure.status == 0) failure.status = -1;  // 0 means success
    if (error) g_error_free(error);
    return failure;
}

} // namespace

KeychainError KeychainError::osStatus(std::int32_t status, std::string operation, std::string message) {
    return {Kind::osStatus, status, std::move(operation), std::move(message)};
}

std::string KeychainError::description() const {
    switch (kind) {
    case Kind::invalidUTF8: return "value is not valid UTF-8";
    case Kind::missingItem: return "item not found";
    case Kind::osStatus: break;
    }
    // A load that failed with -1 and no message reads "load failed: status -1 (unknown error)".
    return operation + " failed: status " + std::to_string(status) + " (" +
           (systemMessage.empty() ? std::string("unknown error") : systemMessage) + ")";
}

// In memory ----------------------------------------------------------------------------------

void InMemoryKeychain::find(const std::string& account, std::function<void(FindResult)> done) {
    // The planted failure is checked before the items are touched, here and in the two methods
    // below, so a failing call changes neither `items` nor `writes`.
    if (failWith) return done(*failWith);
    auto found = items.find(account);
    if (found == items.end()) return done(std::optional<std::string>());
    done(std::optional<std::string>(found->second));
}

void InMemoryKeychain::store(const std::string& account, const std::string& bytes, std::function<void(StoreResult)> done) {
    if (failWith) return done(failWith);
    items[account] = bytes;
    // Counts successful stores, including those that overwrite an item with the same bytes.
    ++writes;
    done(std::nullopt);
}

void InMemoryKeychain::remove(const std::string& account, std::function<void(RemoveResult)> done) {
    if (failWith) return done(*failWith);
    // The map erases 0 or 1 entries, which becomes the answer whether an item was there.
    done(items.erase(account) > 0);
}

// Secret Service -----------------------------------------------------------------------------

namespace {

KeychainBackend::Failure timedOut() {
    return {SecretServiceKeychain::timedOutStatus, KeychainHelper::timedOutMessage()};
}

// One call in flight: libsecret's callback and the timeout race, the first one answers `done`.
// libsecret always calls back (with a cancelled error after a timeout), and that callback drops
// the call's last reference.
template <typename Result>
struct SecretCall {
    std::function<void(Result)> done;
    GCancellable* cancellable = g_cancellable_new();
    // 0 means no timer is pending.
    Clock::TimerID timer = 0;
    Clock* clock = &Clock::current();
    bool answered = false;

    ~SecretCall() { g_object_unref(cancellable); }

    // Whichever side comes second finds `answered` set and its result is dropped. The flag is set
    // and the timer cancelled before `done` runs, since `done` may resume a coroutine that goes on
    // to start further calls. `done` is moved out first so that its captures are released after
    // the reply, even if this object lives on waiting for libsecret's callback.
    void answer(Result result) {
        if (answered) return;
        answered = true;
        if (timer) clock->cancel(std::exchange(timer, 0));
        auto call = std::exchange(done, {});
        runGuarded("keyring reply", [&] { call(std::move(result)); });
    }

    // Starts a call that answers `done`, and its timeout; returns the call and the user data for
    // libsecret's callback.
    static std::pair<std::shared_ptr<SecretCall>, gpointer> start(std::function<void(Result)> done) {
        // Two strong references leave here: the returned one, which lasts until the starting
        // method returns, and the heap-allocated one, which keeps the call alive until `take`. The
        // timer holds only a weak one, so it cannot prolong a call that has ended.
        auto self = std::make_shared<SecretCall>();
        self->done = std::move(done);
        std::weak_ptr<SecretCall> weak = self;
        self->timer = self->clock->schedule(KeychainHelper::replyTimeout, [weak]() {
            auto call = weak.lock();
            if (!call) return;
            // Cleared first because this timer is already firing and `answer` would otherwise try
            // to cancel it.
            call->timer = 0;
            // The caller is answered straight away and does not wait for libsecret to react to the
            // cancellation. The later callback still runs, and its result is ignored.
            g_cancellable_cancel(call->cancellable);
            call->answer(Result(timedOut()));
        });
        return {self, new std::shared_ptr<SecretCall>(self)};
    }
    // Must run exactly once for each pointer from `start`, since it deletes the holder. The
    // callbacks call it first, so their early returns release the call as well.
    static std::shared_ptr<SecretCall> take(gpointer data) {
        auto* holder = static_cast<std::shared_ptr<SecretCall>*>(data);
        auto self = std::move(*holder);
        delete holder;
        return self;
    }
};

} // namespace

void SecretServiceKeychain::find(const std::string& account, std::function<void(FindResult)> done) {
    using Call = SecretCall<FindResult>;
    auto [call, data] = Call::start(std::move(done));
    secret_password_lookup(
        schema(), call->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto self = Call::take(data);
            GError* error = nullptr;
            SecretValue* value = secret_password_lookup_binary_finish(result, &error);
            if (error) {
                if (value) secret_value_unref(value);
                return self->answer(failureFrom(error));
            }
            // A null value without an error means that no item matched, which is an answer and not
            // a failure.
            if (!value) return self->answer(std::optional<std::string>());
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Copied with the explicit length, so zero bytes survive, and before the release
            // below, because the bytes belong to the secret value.
            std::string out(bytes ? bytes : "", bytes ? length : 0);
            secret_value_unref(value);
            self->answer(std::optional<std::string>(std::move(out)));
        },
        data, "service", KeychainHelper::service, "account", account.c_str(), nullptr);
}

void SecretServiceKeychain::store(const std::string& account, const std::string& bytes, std::function<void(StoreResult)> done) {
    using Call = SecretCall<StoreResult>;
    auto [call, data] = Call::start(std::move(done));
    // libsecret copies the bytes into the value, so the caller's string need not outlive this
    // call.
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    std::string label = "Vantora Studio: " + account;
    secret_password_store_binary(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, call->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto self = Call::take(data);
            GError* error = nullptr;
            gboolean stored = secret_password_store_finish(result, &error);
            // A refusal without an error still counts as a failure, and `failureFrom` then gives
            // it status -1.
            if (!stored || error) return self->answer(failureFrom(error));
            self->answer(std::nullopt);
        },
        data, "service", KeychainHelper::service, "account", account.c_str(), nullptr);
    // Drops only this method's reference; the store in progress holds its own.
    secret_value_unref(value);
}

void SecretServiceKeychain::remove(const std::string& account, std::function<void(RemoveResult)> done) {
    using Call = SecretCall<RemoveResult>;
    auto [call, data] = Call::start(std::move(done));
    secret_password_clear(
        schema(), call->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto self = Call::take(data);
            GError* error = nullptr;
            gboolean removed = secret_password_clear_finish(result, &error);
            // Only an error is a failure. FALSE without one means there was nothing to delete.
            if (error) return self->answer(failureFrom(error));
            self->answer(removed != FALSE);
        },
        data, "service", KeychainHelper::service, "account", account.c_str(), nullptr);
}

// Helper -------------------------------------------------------------------------------------

namespace {

// `co_await` on a backend operation: suspends until its `done` runs (or not at all when it ran
// before the operation returned, as in memory).
template <typename Result>
class BackendCall {
public:
    using Start = std::function<void(std::function<void(Result)>)>;
    explicit BackendCall(Start start) : start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    // Handles a reply that comes early or late. If `done` runs inside `start_`, `suspended` is
    // still false, so it only stores the result; returning false then continues the coroutine
    // without suspending. If it runs later, `suspended` is true and it resumes the handle.
    // Resuming from inside `start_` would re-enter a coroutine that is still in the middle of
    // suspending.
    bool await_suspend(std::coroutine_handle<> handle) {
        auto state = state_;
        state->handle = handle;
        start_([state](Result result) {
            state->result.emplace(std::move(result));
            if (state->suspended) state->handle.resume();
        });
        if (state->result) return false;
        state->suspended = true;
        return true;
    }
    // Moves the result out, so one object serves a single `co_await`.
    Result await_resume() { return std::move(*state_->result); }

private:
    // Shared between the awaiter and the callback handed to the backend.
    struct State {
        std::optional<Result> result;
        std::coroutine_handle<> handle;
        bool suspended = false;
    };
    Start start_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The key is moved into the closure, so the reference given to the backend stays valid as long as
// the call object. The backend is looked up when the call is awaited, not when it is built.
BackendCall<KeychainBackend::FindResult> findCall(std::string key) {
    return BackendCall<KeychainBackend::FindResult>(
        [key = std::move(key)](auto done) { KeychainHelper::backend().find(key, std::move(done)); });
}

} // namespace

// With the limit of 60 this gives "the keyring did not answer within 60 seconds".
std::string KeychainHelper::timedOutMessage() {
    return "the keyring did not answer within " + std::to_string(replyTimeout.count()) + " seconds";
}

KeychainBackend& KeychainHelper::backend() {
    auto& slot = backendSlot();
    if (!slot) slot = std::make_unique<SecretServiceKeychain>();
    return *slot;
}

// Destroys the previous backend, so a reference obtained earlier from `backend()` must not be used
// afterwards.
void KeychainHelper::setBackendForTesting(std::unique_ptr<KeychainBackend> backend) {
    backendSlot() = std::move(backend);
}

Task<std::variant<std::string, KeychainError>> KeychainHelper::load(std::string key) {
    auto call = findCall(key);
    auto found = co_await call;
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&found)) {
        Log::keychain().error("load %{public}s failed: status %{public}d", {key, std::to_string(failure->status)});
        co_return KeychainError::osStatus(failure->status, "load", failure->message);
    }
    // Index 0 is the optional: the look-up itself worked, but there may be no item.
    const auto& value = std::get<0>(found);
    if (!value) {
        Log::keychain().debug("load %{public}s: not found", {key});
        co_return KeychainError::missingItem();
    }
    // `save` refuses such values, but another program can have written the item, so the bytes are
    // checked again on the way out.
    if (!isValidUTF8(*value)) {
        Log::keychain().error("load %{public}s: stored value is not UTF-8", {key});
        co_return KeychainError::invalidUTF8();
    }
    Log::keychain().debug("load %{public}s: ok (%{public}d bytes)", {key, std::to_string(value->size())});
    co_return *value;
}

// A missing item is a plain false here, not an error as in `load`. The bytes are not checked
// either, so an item that `load` rejects as invalid UTF-8 still counts as present.
Task<std::variant<bool, KeychainError>> KeychainHelper::contains(std::string key) {
    auto call = findCall(key);
    auto found = co_await call;
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&found)) {
        co_return KeychainError::osStatus(failure->status, "check", failure->message);
    }
    co_return std::get<0>(found).has_value();
}

// Looks the item up first, then stores. Invalid text is turned away before the keyring is asked
// anything.
Task<std::optional<KeychainError>> KeychainHelper::save(std::string key, std::string value) {
    if (!isValidUTF8(value)) {
        Log::keychain().error("save %{public}s: invalid UTF-8", {key});
        co_return KeychainError::invalidUTF8();
    }
    // The Secret Service replaces an item with the same attributes in one call; the log line of
    // an added item stays as the first save writes it.
    auto lookup = findCall(key);
    auto existing = co_await lookup;
    // Only steers the log lines below. A failed look-up counts as not existing, and unless it
    // timed out the store is still tried.
    bool existed = std::holds_alternative<std::optional<std::string>>(existing) &&
                   std::get<0>(existing).has_value();
    // Without this exit a silent keyring could hold the caller for two limits in a row, 120
    // seconds instead of 60.
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&existing);
        failure && failure->status == SecretServiceKeychain::timedOutStatus) {
        // A keyring that did not answer the look-up is not asked to store as well.
        co_return KeychainError::osStatus(failure->status, "save", failure->message);
    }
    // Capturing by reference works because both strings are coroutine parameters, which live in
    // its frame while it is suspended.
    BackendCall<KeychainBackend::StoreResult> storing(
        [&key, &value](auto done) { backend().store(key, value, std::move(done)); });
    auto stored = co_await storing;
    if (auto failure = stored) {
        if (!existed) {
            Log::keychain().error("save %{public}s failed: status %{public}d", {key, std::to_string(failure->status)});
        }
        // The failure is returned whether or not it was logged above.
        co_return KeychainError::osStatus(failure->status, "save", failure->message);
    }
    if (!existed) {
        Log::keychain().debug("save %{public}s: ok (%{public}d bytes)", {key, std::to_string(value.size())});
    }
    co_return std::nullopt;
}

// Deleting a key that has no item succeeds; only a backend failure becomes an error.
Task<std::optional<KeychainError>> KeychainHelper::remove(std::string key) {
    BackendCall<KeychainBackend::RemoveResult> removing(
        [&key](auto done) { backend().remove(key, std::move(done)); });
    auto removed = co_await removing;
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&removed)) {
        Log::keychain().error("delete %{public}s failed: status %{public}d", {key, std::to_string(failure->status)});
        co_return KeychainError::osStatus(failure->status, "delete", failure->message);
    }
    const char* status = std::get<bool>(removed) ? "0" : "1";  // 1: there was nothing to delete
    Log::keychain().debug("delete %{public}s: ok (status %{public}d)", {key, status});
    co_return std::nullopt;
}

} // namespace vantora
