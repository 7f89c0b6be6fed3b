/*
 * Tests the creation and ending of the core's process with real child processes. A core is started
 * from an already opened descriptor, and the result is either a CreatedCore, with the process and
 * the read end of its error output, or an error text. Ending a core must also reap it, which the
 * tests check through the process table.
 */
#include "service/platform/core_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "service_test_support.h"

namespace {

std::string readAll(const UniqueFd& fd) {
    std::string text;
    char buffer[256];
    long count = 0;
    // Zero means that no writer is left and a negative count that the read failed; both end the
    // loop with the text gathered so far.
    while ((count = readSome(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

TEST(CoreProcess, StartsFromTheOpenedDescriptorWithOneArgumentAndNoInheritedDescriptors) {
    CoreSandbox sandbox;
    // The doubled backslash reaches the script as the two characters \n, which the core turns into
    // a line end; the real line breaks separate the script's commands.
    sandbox.setScript("record\nstderr to the pipe\\n\nexit 0\n");
    const UniqueFd executable = openForReading(sandbox.corePath());
    ASSERT_TRUE(executable.valid());
    // The path now names a file that is no program: only the descriptor can still start the core.
    std::filesystem::remove(sandbox.corePath());
    // The path was removed first so that this creates a new file; writing in place would have
    // changed the file behind the descriptor too.
    std::ofstream(sandbox.corePath()) << "not a program\n";
    std::filesystem::permissions(sandbox.corePath(), std::filesystem::perms(0755));
    // A descriptor this process leaves open across exec must still not reach the core.
    int leaked[2];
    // Plain pipe sets no close-on-exec flag, so both ends would survive exec unless the creation
    // code closes them.
    ASSERT_EQ(::pipe(leaked), 0);

    auto created = createCoreProcess(executable, sandbox.corePath(), "7890", true);
    ASSERT_TRUE(std::holds_alternative<CreatedCore>(created)) << std::get<std::string>(created);
    auto& core = std::get<CreatedCore>(created);

    // Returns only when each copy of the pipe's write end is closed, so it also shows that the
    // parent keeps none for itself.
    EXPECT_EQ(readAll(core.errorOutput), "to the pipe\n");
    const auto records = sandbox.waitForRecords(1);
    ASSERT_EQ(records.size(), 1U);
    // The recorded pid is the core's own, so a match means that no intermediate process stands
    // between the two.
    EXPECT_EQ(records[0].pid, core.process.pid());
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"7890"}));
    EXPECT_EQ(records[0].dpiTrial, "1");
    EXPECT_EQ(records[0].descriptors, "0,1,2");
    core.process.terminateAndWait();
    ::close(leaked[0]);
    ::close(leaked[1]);
}

TEST(CoreProcess, ExecFailureIsReportedAndLeavesNoProcess) {
    CoreSandbox sandbox;
    const std::string path = sandbox.nonExecutableCopy();
    const UniqueFd executable = openForReading(path);
    auto created = createCoreProcess(executable, path, "1", false);
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_EQ(std::get<std::string>(created), "Permission denied (os error 13)");
    // The failed child has been reaped: this process has no child left to wait for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means there is no child at all. A child still running would have made waitpid return
    // 0, and a zombie would have returned its pid.
    EXPECT_EQ(errno, ECHILD);
}

TEST(CoreProcess, TerminateKillsAndReapsARunningOrEndedCore) {
    CoreSandbox sandbox;
    const UniqueFd executable = openForReading(sandbox.corePath());
    auto running = std::get<CreatedCore>(createCoreProcess(executable, sandbox.corePath(), "1", false));
    const pid_t runningPid = running.process.pid();
    // Waits for the core's own record, so that it is the started program that gets ended and not a
    // child still before exec.
    ASSERT_EQ(sandbox.waitForRecords(1).size(), 1U);
    EXPECT_TRUE(processRunning(runningPid));
    running.process.terminateAndWait();
    // Signal 0 only asks whether the pid exists. A zombie would still be found, so the failure
    // proves that the core was reaped and not just killed.
    EXPECT_EQ(::kill(runningPid, 0), -1);
    EXPECT_EQ(running.process.pid(), -1);

    sandbox.setScript("exit 3\n");
    auto ended = std::get<CreatedCore>(createCoreProcess(executable, sandbox.corePath(), "1", false));
    const pid_t endedPid = ended.process.pid();
    // The core has ended by itself but nobody has reaped it, so terminateAndWait has to cope with
    // a process that no longer runs.
    ASSERT_TRUE(waitFor([&] { return processIsZombie(endedPid); }));
    ended.process.terminateAndWait();
    EXPECT_EQ(::kill(endedPid, 0), -1);
}

}  // namespace
