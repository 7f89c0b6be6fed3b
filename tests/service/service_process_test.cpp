/*
 * Starts the service program as a child process and checks what shows from outside: its HTTP
 * replies, exit status, standard error and the core it leaves running. ServiceProcess spawns the
 * child, and each test waits for a reply or for the exit before it checks anything else. Because
 * the port is fixed, one service has to be gone before the next can bind it, so the tests send
 * SIGTERM and wait before they start another.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_digest.h"
#include "service_test_support.h"

extern char** environ;

namespace {

// The service's fixed address; these cases hold the port's CTest lock.
constexpr std::uint16_t HUB_PORT = 48732;

// The test build of the service program (it may start only the test core), run as a child with
// its standard error in a file.
class ServiceProcess {
public:
    // The child gets a copy of this test's environment followed by the settings. All strings are
    // in place before envp takes pointers into them, since a later insertion could move them.
    ServiceProcess(const std::string& stderrPath, const std::vector<std::string>& settings) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.insert(environment.end(), settings.begin(), settings.end());
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = HELPER_SERVICE_TEST_BUILD;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child only, as its descriptor 2. O_TRUNC empties the file at each start,
        // so a second service on the same path doesn't show the first one's messages.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn returns an error number; the -1 then keeps the destructor and exitStatus
        // from acting on a child that never started.
        if (::posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            _pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // Reaps the child after killing it, so no zombie stays and its port is released before the
    // next test. Once exitStatus has reaped it, _pid is -1 and nothing is signalled.
    ~ServiceProcess() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return _pid; }

    // Waits until the hub answers on its port (any status) while this process still runs.
    std::optional<HttpReply> waitUntilServing() {
        std::optional<HttpReply> reply;
        waitFor([&] {
            if (exitStatus()) {
                return true;
            }
            try {
                reply = httpRequest(HUB_PORT, "GET", "/ping");
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
        // Asked again because the reply counts only if this child is still alive; otherwise
        // another program on the port could have answered.
        return exitStatus() ? std::nullopt : reply;
    }

    // The wait status once the process has ended; none while it runs.
    std::optional<int> exitStatus() {
        if (_status) {
            return _status;
        }
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child runs. An ended child can be reaped just
        // once, so the status is kept for later calls and the pid, which the system may reuse, is
        // dropped.
        if (_pid > 0 && ::waitpid(_pid, &status, WNOHANG) == _pid) {
            _status = status;
            _pid = -1;
        }
        return _status;
    }

    std::optional<int> waitForExit() {
        waitFor([&] { return exitStatus().has_value(); });
        return exitStatus();
    }

private:
    // Above 0 only while there is a child to reap. Signal pid() only after a wait has shown the
    // child running, because kill with -1 reaches every process the user may signal.
    pid_t _pid = -1;
    std::optional<int> _status;
};

std::vector<std::string> allowThisTest() {
    return {"VEMRA_HELPER_CLIENTS=" + ownExecutable(), "VEMRA_HELPER_USERS=" + std::to_string(ownUser())};
}

TEST(ServiceProcess, StopSignalEndsTheServiceAtOnceAndLeavesTheCoreRunning) {
    CoreSandbox sandbox;
    const std::string stderrPath = sandbox.folder() + "/service.err";
    auto settings = allowThisTest();
    // The core gets the service's environment, with its own VEMRA_DPI_TRIAL.
    settings.push_back("VEMRA_DPI_TRIAL=7");
    settings.push_back("HUB_TEST_MARKER=from-the-service");

    ServiceProcess first(stderrPath, settings);
    const auto ping = first.waitUntilServing();
    ASSERT_TRUE(ping) << readFile(stderrPath);
    EXPECT_EQ(ping->status, 200U);
    EXPECT_EQ(ping->body, CORE_SHA256);

    EXPECT_EQ(httpRequest(HUB_PORT, "POST", "/start", startBody(sandbox.corePath(), "7890")).body, "");
    const auto records = sandbox.waitForRecords(1);
    ASSERT_EQ(records.size(), 1U);
    const CoreRecord core = records[0];
    EXPECT_EQ(core.args, (std::vector<std::string>{"7890"}));
    EXPECT_EQ(core.dpiTrial, "0");
    EXPECT_EQ(core.marker, "from-the-service");
    // The core holds just the three standard streams, so no socket or file of the service was
    // passed on to it.
    EXPECT_EQ(core.descriptors, "0,1,2");

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    const auto status = first.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(processRunning(core.pid));

    // A service started again knows no core: its stop leaves the old one running.
    ServiceProcess second(stderrPath, settings);
    ASSERT_TRUE(second.waitUntilServing()) << readFile(stderrPath);
    const HttpReply stop = httpRequest(HUB_PORT, "POST", "/stop");
    EXPECT_EQ(stop.status, 200U);
    EXPECT_EQ(stop.body, "");
    EXPECT_TRUE(processRunning(core.pid));
    ASSERT_EQ(::kill(second.pid(), SIGTERM), 0);
    const auto secondStatus = second.waitForExit();
    ASSERT_TRUE(secondStatus);
    EXPECT_TRUE(WIFEXITED(*secondStatus) && WEXITSTATUS(*secondStatus) == 0);
}

TEST(ServiceProcess, PortAlreadyBoundEndsTheProcessWithTheBindMessage) {
    CoreSandbox sandbox;
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Like any server: earlier cases' connections on the port may still wait out TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(HUB_PORT);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port in use outside the test";
    // The socket has to listen: on Linux SO_REUSEADDR lets a bind pass over old connections, but
    // not over a listening socket.
    ASSERT_EQ(::listen(holder, 1), 0);

    const std::string stderrPath = sandbox.folder() + "/service.err";
    ServiceProcess service(stderrPath, allowThisTest());
    const auto status = service.waitForExit();
    ::close(holder);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_NE(readFile(stderrPath).find("error binding to 127.0.0.1:48732: Address already in use\n"), std::string::npos)
        << readFile(stderrPath);
}

TEST(ServiceProcess, CallersComeFromTheEnvironment) {
    CoreSandbox sandbox;
    const std::string stderrPath = sandbox.folder() + "/service.err";
    // The first round adds no caller settings, the second names this user but another program.
    // Both get 403, so a matching user alone isn't enough. waitUntilServing takes a 403 as serving
    // too.
    for (const std::vector<std::string>& settings :
         {std::vector<std::string>{}, std::vector<std::string>{"VEMRA_HELPER_CLIENTS=/usr/bin/curl",
                                                               "VEMRA_HELPER_USERS=" + std::to_string(ownUser())}}) {
        ServiceProcess service(stderrPath, settings);
        const auto reply = service.waitUntilServing();
        ASSERT_TRUE(reply) << readFile(stderrPath);
        EXPECT_EQ(reply->status, 403U);
        ::kill(service.pid(), SIGTERM);
        ASSERT_TRUE(service.waitForExit());
    }
}

}  // namespace
