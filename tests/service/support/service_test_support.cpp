/*
 * Drives a service under test from outside, over loopback HTTP and through files and processes on
 * Linux. Requests go out on blocking sockets, either parsed by Beast or as raw bytes. The
 * sandbox's only state is its folder: the script and executable copies are placed there, and what
 * the cores wrote is parsed from its record files afresh on each query. Process checks combine
 * signal 0 with the state letter in /proc, and the sandbox uses them to decide which recorded
 * cores to kill before deleting the folder.
 */
#include "service_test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// How often waitFor checks its condition.
constexpr auto POLL_INTERVAL = 10ms;
}  // namespace

// The condition is tested before the clock, so even a zero deadline gives it one chance. The
// deadline is not a hard limit: a slow predicate or the last sleep can run past it.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return true;
}

// The socket refers to the io_context, so `io` must stay declared first to be built before it and
// destroyed after it. The buffer lives as long as the connection because a read may take in bytes
// of the next reply, which the next readReply() then needs.
struct HttpConnection::State {
    asio::io_context io;
    tcp::socket socket{io};
    beast::flat_buffer buffer;
};

HttpConnection::HttpConnection(std::uint16_t port) : _state(std::make_unique<State>()) {
    _state->socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
}

HttpConnection::~HttpConnection() = default;

HttpReply HttpConnection::send(const std::string& method, const std::string& target, const std::string& body,
                               const std::optional<std::string>& contentType) {
    write(method, target, body, contentType);
    // A HEAD reply may announce a Content-Length but carries no body. Without this flag the parser
    // would wait for bytes that never come. The comparison is case-sensitive.
    return readReply(method == "HEAD");
}

void HttpConnection::write(const std::string& method, const std::string& target, const std::string& body,
                           const std::optional<std::string>& contentType) {
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, "127.0.0.1");
    if (contentType) {
        request.set(http::field::content_type, *contentType);
    }
    request.body() = body;
    // prepare_payload() sets Content-Length, so a POST or PUT with an empty body still states a
    // length of 0, while a GET without a body sends no such header.
    if (!body.empty() || method == "POST" || method == "PUT") {
        request.prepare_payload();
    }
    http::write(_state->socket, request);
}

HttpReply HttpConnection::readReply(bool head) {
    http::response_parser<http::string_body> parser;
    // Lifts Beast's default body limit, which would make the read of a large reply fail.
    parser.body_limit(boost::none);
    parser.skip(head);
    http::read(_state->socket, _state->buffer, parser);
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = response.result_int();
    reply.body = response.body();
    if (const auto found = response.find(http::field::content_type); found != response.end()) {
        reply.contentType = std::string(found->value());
    }
    if (const auto length = response.find(http::field::content_length); length != response.end()) {
        reply.contentLength = std::stoul(std::string(length->value()));
    }
    reply.keepAlive = response.keep_alive();
    return reply;
}

HttpReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                      const std::optional<std::string>& contentType) {
    HttpConnection connection(port);
    return connection.send(method, target, body, contentType);
}

std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    // Closes only the sending half: the server sees the end of input while its answer can still be
    // read here.
    socket.shutdown(tcp::socket::shutdown_send);
    std::string received;
    boost::system::error_code ec;
    char chunk[4096];
    // The end of the stream arrives as an error code with a count of 0, so the last append adds
    // nothing. Other read errors end the loop the same way, and what came before them is returned.
    while (!ec) {
        const std::size_t count = socket.read_some(asio::buffer(chunk), ec);
        received.append(chunk, count);
    }
    return received;
}

std::string startBody(const std::string& path, const std::string& arg, std::optional<bool> dpiTrial) {
    // The ordered type keeps the keys in insertion order, so the text is predictable: path, arg,
    // then dpi_trial.
    nlohmann::ordered_json body = {{"path", path}, {"arg", arg}};
    if (dpiTrial) {
        body["dpi_trial"] = *dpiTrial;
    }
    return body.dump();
}

CoreSandbox::CoreSandbox() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hub-core-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the name of the
    // folder it created.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    _folder = pattern;
    _corePath = _folder + "/core";
    std::filesystem::copy_file(HUB_TEST_CORE_PATH, _corePath);
    std::filesystem::permissions(_corePath, std::filesystem::perms(0755));
}

// The records lie in the folder, so the cores must be found and killed before it is removed. A
// record without a pid line keeps pid 0, which processRunning() rejects; kill(0, ...) would
// otherwise signal the test's own process group.
CoreSandbox::~CoreSandbox() {
    for (const CoreRecord& record : records()) {
        if (processRunning(record.pid)) {
            ::kill(record.pid, SIGKILL);
        }
    }
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
}

std::string CoreSandbox::appendedCopy() const {
    const std::string path = _folder + "/core_appended";
    std::filesystem::copy_file(_corePath, path, std::filesystem::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the extra byte is in the file
    // before the path is returned.
    std::ofstream(path, std::ios::app | std::ios::binary) << '\n';
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
}

std::string CoreSandbox::nonExecutableCopy() const {
    const std::string path = _folder + "/core_not_executable";
    std::filesystem::copy_file(_corePath, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return path;
}

// The text is written beside the script and then renamed over it, so a core reading at that moment
// finds either the old script or the new one whole, never a half-written one.
void CoreSandbox::setScript(const std::string& text) const {
    const std::string path = _folder + "/core_script";
    std::ofstream(path + ".tmp") << text;
    std::filesystem::rename(path + ".tmp", path);
}

std::vector<CoreRecord> CoreSandbox::records() const {
    std::vector<CoreRecord> found;
    // With the error code, a folder that cannot be opened yields no records instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(_folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Names ending in ".tmp" are left out, so a record still under its temporary name is not
        // parsed.
        if (!name.starts_with("record.") || name.ends_with(".tmp")) {
            continue;
        }
        CoreRecord record;
        std::istringstream lines(readFile(entry.path().string()));
        std::string line;
        while (std::getline(lines, line)) {
            // Only the first '=' splits the line: "arg=a=b" gives the key "arg" and the value
            // "a=b". Each "arg" line adds one argument in file order; for the other keys the last
            // line wins.
            const auto equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "arg") {
                record.args.push_back(value);
            } else if (key == "dpi") {
                record.dpiTrial = value;
            } else if (key == "marker") {
                record.marker = value;
            } else if (key == "fds") {
                record.descriptors = value;
            } else if (key == "pid") {
                record.pid = std::stoi(value);
            }
        }
        found.push_back(record);
    }
    // Directory order is unspecified, so sorting by pid makes the result stable.
    std::sort(found.begin(), found.end(), [](const CoreRecord& a, const CoreRecord& b) { return a.pid < b.pid; });
    return found;
}

std::vector<CoreRecord> CoreSandbox::waitForRecords(std::size_t count) const {
    // The outcome of the wait is dropped: after the deadline the caller gets the records that
    // exist, possibly fewer than `count`, and has to check the size.
    waitFor([&] { return records().size() >= count; });
    return records();
}

namespace {
// The state letter follows the process name, which stands in parentheses and may itself contain
// spaces or ')'. Hence the search for the last one: in "42 (a) b) S 1" it is at index 8 and the
// state 'S' at 10. A process that is gone reads as empty text and gives '\0'.
char processState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return (close == std::string::npos || close + 2 >= stat.size()) ? '\0' : stat[close + 2];
}
}  // namespace

bool processRunning(pid_t pid) {
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. Zero and negative
    // pids are refused first because kill() takes them as process groups.
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    const char state = processState(pid);
    // A zombie still passes the signal test, so the state decides. '\0' covers a process that
    // vanished between the two checks.
    return state != '\0' && state != 'Z' && state != 'X';
}

std::vector<pid_t> processesRunning(const std::string& path) {
    std::vector<pid_t> found;
    // The exe links in /proc hold resolved paths, so the wanted path is resolved too. This throws
    // when `path` does not exist.
    const std::string wanted = std::filesystem::canonical(path).string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ec;
        // The link cannot be read when the process has just ended or belongs to another user; such
        // entries are skipped.
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        const pid_t pid = std::stoi(name);
        if (!ec && exe.string() == wanted && processRunning(pid)) {
            found.push_back(pid);
        }
    }
    return found;
}

bool processIsZombie(pid_t pid) {
    return processState(pid) == 'Z';
}

std::string ownExecutable() {
    return std::filesystem::canonical("/proc/self/exe").string();
}

uid_t ownUser() {
    return ::geteuid();
}

// A file that cannot be opened gives an empty string, not an error. processState() relies on this,
// and fileSha256() then returns the digest of empty input.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string fileSha256(const std::string& path) {
    const std::string content = readFile(path);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        // The high four bits come first, so the byte 0xA7 becomes "a7".
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0F];
    }
    return hex;
}
