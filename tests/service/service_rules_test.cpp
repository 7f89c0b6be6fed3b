/*
 * Checks the service's rules by calling its functions directly, without starting the service:
 * request routing, content types, the core's output lines, the log buffer, control codes,
 * readiness reports, the core's environment, caller settings and file hashing. Most tests run a
 * table of inputs and expected results through one function and print the failing input. The
 * readiness test also changes this process's environment and binds a socket, and the hashing test
 * works on files in a CoreSandbox folder, so those two depend on the order of their steps.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/hub/caller_policy.h"
#include "service/hub/file_digest.h"
#include "service/hub/hub_routes.h"
#include "service/hub/line_splitter.h"
#include "service/hub/log_ring.h"
#include "service/hub/media_type.h"
#include "service/platform/core_process.h"
#include "service/platform/service_control_handler.h"
#include "service/platform/service_status.h"
#include "service_test_support.h"

namespace {

// The first segment runs from the single leading slash to the next slash, question mark or end,
// and what follows is ignored. So "/ping/x/y?z" is Ping, while "/pingx" is a different segment and
// "//ping" starts with an empty one. Method and segment are both case-sensitive, and a full URL as
// target matches nothing.
TEST(HubRouting, MatchesMethodAndFirstSegmentExactly) {
    struct Case {
        const char* method;
        const char* target;
        HubRoute route;
    };
    const Case cases[] = {
        {"GET", "/ping", HubRoute::Ping},
        {"GET", "/ping/x", HubRoute::Ping},
        {"GET", "/ping/", HubRoute::Ping},
        {"GET", "/ping?a=1", HubRoute::Ping},
        {"GET", "/ping/x/y?z", HubRoute::Ping},
        {"POST", "/start", HubRoute::Start},
        {"POST", "/stop", HubRoute::Stop},
        {"GET", "/logs", HubRoute::Logs},
        {"HEAD", "/ping", HubRoute::None},
        {"POST", "/ping", HubRoute::None},
        {"GET", "/start", HubRoute::None},
        {"PUT", "/stop", HubRoute::None},
        {"GET", "/", HubRoute::None},
        {"GET", "/Ping", HubRoute::None},
        {"GET", "/pingx", HubRoute::None},
        {"GET", "//ping", HubRoute::None},
        {"get", "/ping", HubRoute::None},
        {"GET", "ping", HubRoute::None},
        {"GET", "http://127.0.0.1/ping", HubRoute::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchRoute(c.method, c.target), c.route) << c.method << " " << c.target;
    }
}

// Type and subtype compare without regard to case, and leading blanks are allowed. Empty
// parameters between semicolons pass, but one that is present needs a name, an equals sign and, if
// quoted, a closing quote. Inside quotes a tab is fine; other control characters are refused even
// after a backslash.
TEST(HubMediaType, OnlyApplicationJsonWithAnyParameters) {
    struct Case {
        const char* value;
        bool json;
    };
    const Case cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON;charset=UTF-8", true},
        {"application/json ; charset=\"utf-8\" ; q=1", true},
        {"application/json;", true},
        {"application/json;;charset=utf-8; ;", true},
        {"application/json; a=\"tab\there \\\" quoted\"", true},
        {"application/json; a=\"bell\x07\"", false},
        {"application/json; a=\"\\\x01\"", false},
        {"  application/json", true},
        {"text/plain", false},
        {"*/*", false},
        {"application/*", false},
        {"application/ld+json", false},
        {"application/jsonx", false},
        {"application", false},
        {"application/", false},
        {"", false},
        {"application/json; charset", false},
        {"application/json; =utf-8", false},
        {"application/json; charset=\"utf-8", false},
        {"application/json garbage", false},
        {"application /json", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isJsonMediaType(c.value), c.json) << c.value;
    }
}

// A missing header is accepted, but an empty one counts as present and is refused.
TEST(HubRoutes, StartRefusesOnlyPresentNonJsonContentTypes) {
    EXPECT_TRUE(HubRoutes::acceptsContentType(std::nullopt));
    EXPECT_TRUE(HubRoutes::acceptsContentType("application/json; charset=utf-8"));
    EXPECT_FALSE(HubRoutes::acceptsContentType(""));
    EXPECT_EQ(HubRoutes::mediaTypeRefusal(), (HubReply{415, "The request's content-type is not supported"}));
}

// A line may be spread over several chunks, and so may its ending: "cr\r" then "\nnext\n" must
// give "cr", so the splitter can't decide about a carriage return until it sees the next byte.
// Only one is dropped, and only before a line feed: "two\r\r\n" keeps its first and the unfinished
// "end\r" keeps its own.
TEST(CoreOutputLines, SplitAtLineFeedsDroppingOneCarriageReturn) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"x\r\ny\nz"}, {"x", "y", "z"}},
        {{"a\n", "b\n"}, {"a", "b"}},
        {{"par", "tial\nrest"}, {"partial", "rest"}},
        {{"cr\r", "\nnext\n"}, {"cr", "next"}},
        {{"two\r\r\n"}, {"two\r"}},
        {{"\n\n"}, {"", ""}},
        {{"end\r"}, {"end\r"}},
        {{""}, {}},
    };
    for (const Case& c : cases) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        for (const std::string& chunk : c.chunks) {
            for (std::string& line : splitter.feed(chunk)) {
                lines.push_back(std::move(line));
            }
        }
        // finish hands over the text after the last line feed. Nothing left over gives no line, so
        // empty input doesn't become one empty line.
        for (std::string& line : splitter.finish()) {
            lines.push_back(std::move(line));
        }
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.chunks);
    }
}

// The refused cases cover what a simple check of lead and continuation bytes would let through,
// such as overlong forms, surrogates and values above U+10FFFF, as well as sequences cut short at
// the end of the text.
TEST(CoreOutputLines, Utf8Validity) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xC3", false},
        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},
        {"ok\xE2\x82", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << ::testing::PrintToString(c.text);
    }
}

// Each line carries its own line feed and the lines are joined by another, hence the blank line
// between "a" and "b". With 101 lines pushed, "1" is dropped and the snapshot starts at "2".
TEST(LogRing, KeepsTheNewestHundredLinesEachFollowedByALineFeed) {
    LogRing ring;
    EXPECT_EQ(ring.snapshot(), "");
    ring.pushLog("a");
    ring.pushLog("b");
    EXPECT_EQ(ring.snapshot(), "a\n\nb\n");

    LogRing full;
    for (int line = 1; line <= 101; ++line) {
        full.pushLog(std::to_string(line));
    }
    std::string expected;
    for (int line = 2; line <= 101; ++line) {
        expected += (line == 2 ? "" : "\n") + std::to_string(line) + "\n";
    }
    EXPECT_EQ(full.snapshot(), expected);
}

// Code 1 alone sets the first field. Codes 1 and 4 both answer 0, and every other code tried here
// answers 120, including the neighbours 0, 2, 3 and 5 and the whole range 128 to 255.
TEST(ServiceControl, StopEndsInterrogateAnswersEverythingElseIsNotImplemented) {
    EXPECT_EQ(serviceControlOutcome(1), (ControlOutcome{true, 0}));
    EXPECT_EQ(serviceControlOutcome(4), (ControlOutcome{false, 0}));
    std::vector<std::uint32_t> others = {0, 2, 3, 32, 17, 31, 64, 127, 256, 0xFFFFFFFF};
    for (std::uint32_t code = 5; code <= 16; ++code) {
        others.push_back(code);
    }
    for (std::uint32_t code = 128; code <= 255; ++code) {
        others.push_back(code);
    }
    for (const std::uint32_t code : others) {
        EXPECT_EQ(serviceControlOutcome(code), (ControlOutcome{false, 120})) << code;
    }
}

TEST(ServiceStatus, ReportsReadyOnTheNotifySocketWhenOneIsNamed) {
    ::unsetenv("NOTIFY_SOCKET");
    // Having no socket to notify counts as success, so the service can also run outside a service
    // manager.
    EXPECT_TRUE(reportServiceRunning());

    const std::string path = std::filesystem::temp_directory_path() / ("hub-notify-" + std::to_string(::getpid()));
    const int receiver = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is held back so that the zeroed sun_path keeps its terminating null.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(reportServiceRunning());
    char message[64] = {};
    // The datagram is already queued when the report returns, so MSG_DONTWAIT makes a missing
    // message fail the test instead of blocking it. The 7 bytes are the text without a terminating
    // null.
    EXPECT_EQ(::recv(receiver, message, sizeof message, MSG_DONTWAIT), 7);
    EXPECT_STREQ(message, "READY=1");

    ::close(receiver);
    ::unlink(path.c_str());
    // The variable still names the removed socket, so the report can't be delivered and returns
    // false.
    EXPECT_FALSE(reportServiceRunning());
    ::unsetenv("NOTIFY_SOCKET");
}

// The inherited entry is removed and the new one goes at the end. The whole name up to the equals
// sign has to match, which is why VEMRA_DPI_TRIALX stays.
TEST(CoreEnvironment, SetsTheDpiTrialVariableReplacingAnInheritedOne) {
    const std::vector<std::string> inherited = {"PATH=/bin", "VEMRA_DPI_TRIAL=7", "VEMRA_DPI_TRIALX=keep", "HOME=/root"};
    EXPECT_EQ(coreEnvironment(inherited, false),
              (std::vector<std::string>{"PATH=/bin", "VEMRA_DPI_TRIALX=keep", "HOME=/root", "VEMRA_DPI_TRIAL=0"}));
    EXPECT_EQ(coreEnvironment({}, true), (std::vector<std::string>{"VEMRA_DPI_TRIAL=1"}));
}

TEST(CoreEnvironment, OsErrorTextNamesTheSystemMessageAndNumber) {
    EXPECT_EQ(osErrorText(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(osErrorText(ENOENT), "No such file or directory (os error 2)");
}

// Empty entries are skipped silently; unusable ones go to ignored, paths before users. Blanks
// aren't trimmed, so " 7" is refused. 4294967295 is refused too, being uid_t's -1, which stands
// for no user, while 0 is a valid id.
TEST(CallerSettings, ParsesAbsolutePathsAndUserIds) {
    const CallerSettings settings =
        parseCallerSettings("/opt/vemra/VemraClient::relative/client:/usr/bin/curl:", "1000,, 7,abc,4294967295,0");
    EXPECT_EQ(settings.policy.executables, (std::vector<std::string>{"/opt/vemra/VemraClient", "/usr/bin/curl"}));
    EXPECT_EQ(settings.policy.users, (std::vector<uid_t>{1000, 0}));
    EXPECT_EQ(settings.ignored, (std::vector<std::string>{"relative/client", " 7", "abc", "4294967295"}));

    const CallerSettings none = parseCallerSettings("", "");
    EXPECT_TRUE(none.policy.executables.empty());
    EXPECT_TRUE(none.policy.users.empty());
    EXPECT_TRUE(none.ignored.empty());
}

TEST(FileDigest, HashesARegularFileUpToTheLimitAndRefusesEverythingElseAtOnce) {
    CoreSandbox sandbox;
    const std::string abc = sandbox.folder() + "/abc";
    // The temporary stream closes at the end of the statement, so all three bytes are in the file
    // before it is hashed with limits 3 and 2.
    std::ofstream(abc) << "abc";
    const std::string fifo = sandbox.folder() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto coreSize = static_cast<std::uint64_t>(std::filesystem::file_size(sandbox.corePath()));
    const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        std::string path;
        std::uint64_t limit;
        std::string digest;  // empty: refused or unreadable, and no descriptor is kept
    };
    const Case cases[] = {
        {abc, 1024, abcDigest},
        {abc, 3, abcDigest},  // exactly at the limit
        {abc, 2, ""},
        // Larger than one read chunk, and not a multiple of it.
        {sandbox.corePath(), coreSize, fileSha256(sandbox.corePath())},
        {sandbox.corePath(), coreSize - 1, ""},
        {sandbox.folder() + "/missing", 1024, ""},
        {sandbox.folder(), 1024, ""},
        // Neither ends nor blocks: a device with endless bytes, a FIFO nobody writes to.
        {"/dev/zero", 1024, ""},
        {fifo, 1024, ""},
    };
    for (const Case& c : cases) {
        const HashedExecutable hashed = hashExecutable(c.path, c.limit);
        EXPECT_EQ(hashed.digest, c.digest) << c.path << " limit " << c.limit;
        // The digest and the open file come together or not at all.
        EXPECT_EQ(hashed.file.valid(), !c.digest.empty()) << c.path << " limit " << c.limit;
    }
}

}  // namespace
