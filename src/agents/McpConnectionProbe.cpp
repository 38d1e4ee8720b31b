/*
 * Tests an MCP setup by starting the configured server, holding one short scripted conversation
 * with it and judging the answers. check moves the work to a worker thread, where run starts the
 * child, writes the requests, closes its input and reads until the output ends. A Deadline thread
 * runs alongside and signals the child's process group when time is up, which also ends a blocked
 * read. judge then looks only at the collected text and the exit status, so it needs no process.
 */
#include "agents/McpConnectionProbe.hpp"

#include "model/JSONValue.hpp"
#include "platform/Paths.hpp"
#include "platform/Task.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace vantora {

namespace {

// Accepts whole numbers only: 3.0 gives 3, while 3.5 gives nothing. The bound of 9.0e15 lies just
// under 2^53, up to which a double holds each integer exactly. A null pointer gives nothing, so
// the result of find can be passed straight in.
std::optional<std::int64_t> integerOf(const JSONValue* value) {
    if (!value) return std::nullopt;
    const auto number = value->asNumber();
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number || std::fabs(*number) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

// The child runs in a process group of its own and dies with the app.
void childSetup(gpointer) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Terminates a process group when its time is up, unless told to stand down first.
class Deadline {
public:
    // The wait ends early when the destructor sets done_; otherwise SIGTERM goes out after the
    // limit and SIGKILL two seconds later. The negative number addresses the whole group, so
    // helpers started by the server are reached too.
    Deadline(pid_t group, std::chrono::milliseconds limit)
        : group_(group), thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
              ::kill(-group_, SIGTERM);
              // A server that ignores the terminate signal is killed a little later.
              if (changed_.wait_for(lock, std::chrono::seconds(2), [this] { return done_; })) return;
              ::kill(-group_, SIGKILL);
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock, so the thread can't miss the change between testing done_ and
            // going to sleep.
            done_ = true;
        }
        changed_.notify_all();
        // Joining guarantees that no signal is sent once the destructor has returned.
        thread_.join();
    }

private:
    pid_t group_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    // Must stay the last member: the thread starts during construction and uses the mutex, the
    // condition and the flag at once.
    DedicatedThread thread_;
};

// Writes everything to a pipe whose reader may be gone: the broken pipe is an error here, never
// a signal that ends the app.
bool writeToPipe(int fd, const std::string& bytes, int& error) {
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocks the signal for this thread only, so other threads keep their handling of it.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool ok = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ok = false;
            break;
        }
        done += std::size_t(n);
    }
    // The failed write leaves a SIGPIPE pending. It is taken here with a zero wait, since
    // restoring the old mask would otherwise deliver it.
    if (!ok && error == EPIPE) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

} // namespace

// One JSON message per line. The three requests carry ids 1 to 3, by which judge finds the
// answers; the notification has no id and gets no reply. All of it is sent at once without waiting
// for answers in between.
std::string MCPConnectionProbe::conversation() {
    return "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},"
           "\"clientInfo\":{\"name\":\"Vantora Studio setup\",\"version\":\"1\"},\"protocolVersion\":\"2024-11-05\"}}\n"
           "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
           "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n"
           "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"limit\":1},"
           "\"name\":\"list_projects\"}}\n";
}

// Collects the results by id first and then checks them in the order of the conversation. Each
// failed check gives the same general text, so the caller can't tell which one it was.
Result<std::string, ConnectionSettingsError> MCPConnectionProbe::judge(const std::string& output, bool exitedWithZero, bool projectScope) {
    const ConnectionSettingsError failed(failedText);
    std::map<std::int64_t, JSONValue> results;
    // Invalid bytes are replaced, so a damaged line can't keep the others from being parsed.
    gchar* valid = g_utf8_make_valid(output.data(), gssize(output.size()));
    const std::string text = valid;
    g_free(valid);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line counts even without a line break; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        auto parsed = JSONValue::parse(line);
        // Lines that aren't JSON objects, such as log output, are skipped and don't fail the test.
        if (!parsed || !parsed->isObject()) continue;
        const auto id = integerOf(parsed->find("id"));
        const JSONValue* result = parsed->find("result");
        // An answer with an error in place of a result is not stored, so the lookup below fails
        // for it. If an id repeats, the last answer wins.
        if (id && result && result->isObject()) results.insert_or_assign(*id, *result);
    }
    if (!exitedWithZero) return failed;
    auto initialize = results.find(1);
    if (initialize == results.end()) return failed;
    const JSONValue* serverInfo = initialize->second.find("serverInfo");
    const std::string* name = serverInfo ? (serverInfo->find("name") ? serverInfo->find("name")->asString() : nullptr) : nullptr;
    if (!name || *name != "vantora-comments") return failed;

    auto list = results.find(2);
    const JSONArray* tools = list != results.end() && list->second.find("tools") ? list->second.find("tools")->asArray() : nullptr;
    if (!tools) return failed;
    std::set<std::string> names;
    for (const JSONValue& tool : *tools) {
        if (!tool.isObject()) return failed;
        // A tool without a text name is left out of the set but still counts in the number shown
        // to the user.
        if (const JSONValue* toolName = tool.find("name"); toolName && toolName->asString()) names.insert(*toolName->asString());
    }
    for (const char* required : {"list_projects", "list_comments", "list_sections", "get_frame"}) {
        if (!names.count(required)) return failed;
    }

    auto call = results.find(3);
    if (call == results.end()) return failed;
    // A missing isError counts as success; only an explicit true fails.
    if (const JSONValue* isError = call->second.find("isError"); isError && isError->asBool() == true) return failed;
    const JSONArray* content = call->second.find("content") ? call->second.find("content")->asArray() : nullptr;
    if (!content || content->empty()) return failed;
    for (const JSONValue& item : *content) {
        if (!item.isObject()) return failed;
    }
    const JSONValue* first = content->front().find("text");
    if (!first || !first->asString()) return failed;
    // The tool's answer is JSON inside a text field, so it is parsed a second time, for example
    // {"pagination":{"total":3}}.
    auto listed = JSONValue::parse(*first->asString());
    if (!listed || !listed->isObject()) return failed;
    const JSONValue* pagination = listed->find("pagination");
    if (!pagination || !pagination->isObject()) return failed;
    const auto total = integerOf(pagination->find("total"));
    if (!total) return failed;
    // A server limited to one project must report exactly that one; 0 means it wasn't found, and
    // more means the limit didn't hold.
    if (projectScope && *total != 1) return failed;
    return "Connected · " + std::to_string(tools->size()) + " tools · " + std::to_string(*total) + " saved projects";
}

Result<std::string, ConnectionSettingsError> MCPConnectionProbe::run(const ClaudeMCPConfiguration& configuration, double timeoutSeconds) {
    // Starting at -1 lets the failure path close only the descriptors that were really opened.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of other children. A stray copy of a write end would keep
    // the reader from seeing the end of the data.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        const std::string message = g_strerror(errno);
        for (int fd : {input[0], input[1], output[0], output[1]}) {
            if (fd >= 0) ::close(fd);
        }
        return ConnectionSettingsError(message);
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE);
    const std::string home = Paths::homeDir().string();
    // The child gets only PATH and HOME, not the app's environment. The last slot stays null to
    // end the list.
    const gchar* environment[] = {"PATH=/usr/bin:/bin", nullptr, nullptr};
    const std::string homeVariable = "HOME=" + home;
    environment[1] = homeVariable.c_str();
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(environment));
    g_subprocess_launcher_set_child_setup(launcher, childSetup, nullptr, nullptr);
    g_subprocess_launcher_take_stdin_fd(launcher, input[0]);
    g_subprocess_launcher_take_stdout_fd(launcher, output[1]);
    std::vector<const gchar*> argv{configuration.command.c_str()};
    // Kept in a local because argv holds pointers into these strings until the spawn.
    const auto arguments = configuration.arguments();
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);  // closes the child's ends of the pipes
    if (!process) {
        const std::string message = error ? error->message : "The runtime could not be started.";
        g_clear_error(&error);
        ::close(input[1]);
        ::close(output[0]);
        return ConnectionSettingsError(message);
    }
    const char* identifier = g_subprocess_get_identifier(process);
    const pid_t pid = identifier ? pid_t(std::atoi(identifier)) : 0;

    std::optional<ConnectionSettingsError> failure;
    std::string collected;
    {
        // Converts to whole milliseconds: 1.5 becomes 1500. A negative timeout counts as 0.
        const auto limit = std::chrono::milliseconds(std::llround(std::max(0.0, timeoutSeconds) * 1000));
        Deadline deadline(pid, limit);
        int writeError = 0;
        const bool written = writeToPipe(input[1], conversation(), writeError);
        // The end of input tells the server that no more requests follow, so it can finish and
        // exit.
        const bool closed = ::close(input[1]) == 0;
        if (!written) failure = ConnectionSettingsError(g_strerror(writeError));
        else if (!closed) failure = ConnectionSettingsError(g_strerror(errno));
        std::string chunk(chunkSize, '\0');
        while (!failure) {
            const ssize_t n = ::read(output[0], chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = ConnectionSettingsError(g_strerror(errno));
                break;
            }
            // Zero means that the last holder of the write end has closed it, not merely that the
            // server is pausing.
            if (n == 0) break;
            // Tested before appending, so the collected text stays within outputLimit.
            if (collected.size() + std::size_t(n) > outputLimit) {
                failure = ConnectionSettingsError(tooMuchDataText);
                break;
            }
            collected.append(chunk.data(), std::size_t(n));
        }
        ::close(output[0]);
        // After a failure the server is killed at once, so the wait below needn't last until the
        // deadline.
        if (failure && pid > 0) ::kill(-pid, SIGKILL);
        // Waits inside the deadline's scope, so a server that closed its output but doesn't exit
        // is still stopped.
        g_subprocess_wait(process, nullptr, nullptr);
    }
    // Whatever is left of its group goes with it.
    if (pid > 0) ::kill(-pid, SIGKILL);
    // A child ended by a signal has no exit status and counts as failed, which is how a server
    // killed at the deadline is rejected.
    const bool exitedWithZero = g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_object_unref(process);
    if (failure) return *failure;
    return judge(collected, exitedWithZero, configuration.projectPath.has_value());
}

Task<std::string> MCPConnectionProbe::check(ClaudeMCPConfiguration configuration, double timeoutSeconds) {
    // The worker reads its own shared copy, which goes with whichever thread lets it go last.
    auto shared = std::make_shared<const ClaudeMCPConfiguration>(std::move(configuration));
    auto work = runOnWorker([shared, timeoutSeconds] { return run(*shared, timeoutSeconds); });
    // run reports problems in its Result; they become exceptions only here, on the awaiting side.
    auto result = co_await std::move(work);
    if (!result) throw result.error();
    co_return result.value();
}

} // namespace vantora
