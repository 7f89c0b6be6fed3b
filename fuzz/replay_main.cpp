// Replays saved inputs through a fuzz target in place of libFuzzer: every file under each
// argument (a file, or a folder walked in name order). The first fault ends the run; the input
// that caused it is named on the error output, whether the fault is a broken property (abort), a
// sanitizer report or a crash.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present only in a sanitized build: its reports end the process through this callback.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The input being replayed, for the fault handlers (plain storage: they may run in a signal).
char currentInput[4096] = "";

void nameCurrentInput() {
    static constexpr char PREFIX[] = "\nfuzz replay: fault on input ";
    [[maybe_unused]] auto written = write(STDERR_FILENO, PREFIX, sizeof PREFIX - 1);
    written = write(STDERR_FILENO, currentInput, std::strlen(currentInput));
    written = write(STDERR_FILENO, "\n", 1);
}

void onFatalSignal(int signal) {
    nameCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::vector<std::filesystem::path> inputsUnder(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_regular_file(root)) {
        inputs.push_back(root);
        return inputs;
    }
    if (std::filesystem::is_directory(root)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) {
                inputs.push_back(entry.path());
            }
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    // A broken property aborts; without a sanitizer the crash signals are ours to name too.
    std::signal(SIGABRT, onFatalSignal);
    if (__sanitizer_set_death_callback) {
        __sanitizer_set_death_callback(nameCurrentInput);
    } else {
        for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
            std::signal(signal, onFatalSignal);
        }
    }
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& path : inputsUnder(argv[i])) {
            std::ifstream file(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (!file.good() && !file.eof()) {
                std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
                return 1;
            }
            std::snprintf(currentInput, sizeof currentInput, "%s", path.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    currentInput[0] = '\0';
    // No inputs means a wrong path, not a pass.
    if (replayed == 0) {
        std::fprintf(stderr, "fuzz replay: no inputs found\n");
        return 1;
    }
    std::printf("fuzz replay: %zu inputs passed\n", replayed);
    return 0;
}
