#pragma once
// Finds the web development servers running on this machine: a fixed list of ports that such
// servers commonly use, plus the explicit port of a local address the user typed and of the
// project map's base address, each probed in two stages (a TCP connection to 127.0.0.1 with a
// short time-out, then one HTTP HEAD request for the ports that accepted it). Results are
// remembered for 10 seconds, and callers asking for the same ports while a scan runs share it.
//
// Everything runs on the main context: the probes are GIO and libsoup operations on the main
// loop, their time-outs timers of the platform `Clock`. Nothing here reports an error: a port
// that does not answer is simply not listed. No GTK here.

#include "platform/Task.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class LocalServerDiscovery {
public:
    static constexpr std::array<int, 28> commonPorts{3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009,
                                                     3010, 5173, 5174, 4200, 4321, 5000, 5001, 8000, 8080, 8081,
                                                     8888, 9000, 1313, 3333, 5500, 6006, 7777, 8787};
    static constexpr double connectTimeout = 0.6;  // seconds, the TCP stage of a scan
    static constexpr double httpTimeout = 2.0;     // seconds, the HEAD request of a scan
    static constexpr Clock::Duration memory = std::chrono::seconds(10);

    LocalServerDiscovery();
    ~LocalServerDiscovery();
    LocalServerDiscovery(const LocalServerDiscovery&) = delete;
    LocalServerDiscovery& operator=(const LocalServerDiscovery&) = delete;

    // The project map's base address; written by the canvas when it shows the add-frame dialog.
    std::optional<std::string> projectAddress;
    // The last accepted scan's result, ascending.
    const std::vector<int>& ports() const { return ports_; }
    bool isScanning() const { return bool(pending_); }
    // How many scans this instance has started (tests: "answered from memory").
    int scansStarted() const { return scansStarted_; }

    // The ports on which a web server answers, ascending. `address` is the text of an address
    // field, untrimmed. Within 10 seconds of the last accepted scan of the same candidate
    // list, and unless forced, answers from memory; a scan of the same list that is running is
    // shared (also by forced calls); a different list supersedes it.
    Task<std::vector<int>> discover(std::string address, bool force);
    // The ports `discover` would probe for this address: the common ports plus the explicit
    // ports of the local candidates, as a sorted set.
    std::vector<int> candidatePorts(std::string_view address) const;

    // http or https with the host localhost, 127.0.0.1, ::1 or [::1] (any case).
    static bool isLocal(std::string_view address);
    // Whether an HTTP HEAD request to the http(s) address gets any response in time.
    static Task<bool> responds(std::string address, double timeout);
    // Whether a TCP connection to 127.0.0.1 at `port` is accepted in time.
    static Task<bool> probePort(int port, double timeout);
    // All ports probed at once (TCP, then HEAD with 2 seconds); those answering, ascending.
    static Task<std::vector<int>> scanLocalhost(std::vector<int> ports, double timeout);

    // The same operations with completions (called once, on the main context, possibly before
    // the call returns).
    static void probePort(int port, double timeout, std::function<void(bool)> done);
    static void responds(const std::string& address, double timeout, std::function<void(bool)> done);
    static void scanLocalhost(std::vector<int> ports, double timeout, std::function<void(std::vector<int>)> done);

private:
    struct Scan;
    std::vector<int> ports_;
    std::shared_ptr<Scan> pending_;
    std::optional<Clock::Duration> lastScan_;  // none: never (the distant past)
    std::vector<int> lastPorts_;
    int scansStarted_ = 0;
    Lifetime lifetime_;  // last
};

} // namespace vantora
