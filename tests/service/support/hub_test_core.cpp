// A stand-in for the proxy core in the helper service's tests, without Qt. It takes one argument
// and follows the script "core_script" in its own executable's folder, one command a line:
//   record       writes "record.<pid>" there: argument count, arguments, VEMRA_DPI_TRIAL,
//                HUB_TEST_MARKER, its pid and its open descriptors, one "key=value" a line
//                (renamed into place whole)
//   stderr TEXT  writes TEXT to standard error; "\n", "\r", "\\" and "\xHH" are escapes
//   exit N       ends with exit code N
//   sleep        waits until killed
// Without a script it records and sleeps. The end of the script ends it with exit code 0.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {
// The script's name in the executable's folder.
constexpr const char* SCRIPT_NAME = "core_script";

std::string ownFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        std::_Exit(90);
    }
    const std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

std::string openDescriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return "?";
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) {
            continue;
        }
        list += (list.empty() ? "" : ",") + std::string(entry->d_name);
    }
    ::closedir(dir);
    return list;
}

void record(const std::string& folder, int argc, char** argv) {
    const std::string descriptors = openDescriptors();
    const std::string name = folder + "/record." + std::to_string(::getpid());
    {
        std::ofstream out(name + ".tmp");
        out << "argc=" << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i) {
            out << "arg=" << argv[i] << "\n";
        }
        const char* dpi = std::getenv("VEMRA_DPI_TRIAL");
        const char* marker = std::getenv("HUB_TEST_MARKER");
        out << "dpi=" << (dpi != nullptr ? dpi : "<unset>") << "\n";
        out << "marker=" << (marker != nullptr ? marker : "<unset>") << "\n";
        out << "pid=" << ::getpid() << "\n";
        out << "fds=" << descriptors << "\n";
    }
    std::rename((name + ".tmp").c_str(), name.c_str());
}

[[noreturn]] void sleepForever() {
    for (;;) {
        ::pause();
    }
}
}  // namespace

int main(int argc, char** argv) {
    const std::string folder = ownFolder();
    std::stringstream script;
    {
        std::ifstream file(folder + "/" + SCRIPT_NAME);
        if (!file) {
            record(folder, argc, argv);
            sleepForever();
        }
        script << file.rdbuf();
    }
    std::string line;
    while (std::getline(script, line)) {
        if (line == "record") {
            record(folder, argc, argv);
        } else if (line.rfind("stderr ", 0) == 0) {
            const std::string text = unescape(line.substr(7));
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        } else if (line.rfind("exit ", 0) == 0) {
            std::_Exit(std::atoi(line.c_str() + 5));
        } else if (line == "sleep") {
            sleepForever();
        }
    }
    return 0;
}
