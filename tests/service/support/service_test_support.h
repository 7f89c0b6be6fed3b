#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Helpers of the helper service's tests (no Qt): a plain HTTP/1.1 client on loopback, a folder
// with copies of the test core and its script, and waiting on a condition with a deadline.

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds SERVICE_TEST_DEADLINE = 10s;

// Polls `predicate` until it holds or the deadline passes; answers whether it held.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = SERVICE_TEST_DEADLINE);

struct HttpReply {
    unsigned status = 0;
    std::string body;
    std::string contentType;  // empty when the reply has no "Content-Type"
    std::optional<std::size_t> contentLength;
    bool keepAlive = true;
};

// One kept-alive HTTP/1.1 connection to 127.0.0.1:<port>. Throws when the connection fails or
// the peer closes it without a reply.
class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // `contentType` none sends no "Content-Type" header.
    HttpReply send(const std::string& method, const std::string& target, const std::string& body = {},
                   const std::optional<std::string>& contentType = std::nullopt);
    // The two halves of send(), for requests that must be outstanding together.
    void write(const std::string& method, const std::string& target, const std::string& body = {},
               const std::optional<std::string>& contentType = std::nullopt);
    HttpReply readReply(bool head = false);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// One request on a fresh connection.
HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& body = {}, const std::optional<std::string>& contentType = std::nullopt);

// Sends `bytes` as they are on a fresh connection, closes the sending side and returns everything
// the server wrote until it closed the connection.
std::string rawExchange(std::uint16_t port, const std::string& bytes);

// {"path": path, "arg": arg} plus "dpi_trial" when given.
std::string startBody(const std::string& path, const std::string& arg, std::optional<bool> dpiTrial = std::nullopt);

// What one run of the test core wrote about itself.
struct CoreRecord {
    pid_t pid = 0;
    std::vector<std::string> args;
    std::string dpiTrial;
    std::string marker;
    std::string descriptors;  // the core's open descriptors, "0,1,2"
};

// A temporary folder holding a copy of the test core ("core", same digest as the built one) and
// the script the copies follow. Removed with its files when destroyed; test cores recorded in it
// that still run are killed then.
class CoreSandbox {
public:
    CoreSandbox();
    ~CoreSandbox();
    CoreSandbox(const CoreSandbox&) = delete;
    CoreSandbox& operator=(const CoreSandbox&) = delete;

    const std::string& folder() const { return _folder; }
    const std::string& corePath() const { return _corePath; }
    // A copy with one byte appended: runs the same, hashes differently.
    std::string appendedCopy() const;
    // A copy without execute permission: hashes the same, cannot be started.
    std::string nonExecutableCopy() const;
    // Replaces the script every copy follows (lines as hub_test_core.cpp describes).
    void setScript(const std::string& text) const;

    std::vector<CoreRecord> records() const;
    // Waits until at least `count` cores have recorded themselves; all records, oldest pid order.
    std::vector<CoreRecord> waitForRecords(std::size_t count) const;

private:
    std::string _folder;
    std::string _corePath;
};

// Whether `pid` names a process that has not ended (a zombie has ended).
bool processRunning(pid_t pid);
// The processes, zombies excluded, whose executable is `path`.
std::vector<pid_t> processesRunning(const std::string& path);
// Whether `pid` has ended but was not reaped yet.
bool processIsZombie(pid_t pid);

// The resolved path of this test executable and its effective user: the caller the hub sees.
std::string ownExecutable();
uid_t ownUser();

std::string readFile(const std::string& path);
// SHA-256 of a file, in lowercase hexadecimal (OpenSSL's one-shot digest).
std::string fileSha256(const std::string& path);
