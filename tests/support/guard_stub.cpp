// Stand-in for the crash guard: writes its arguments, one a line, to "guard-args.txt" beside its
// own executable, whole or not at all, and ends.
#include <cstdio>
#include <string>

#include <limits.h>
#include <unistd.h>

namespace {
constexpr auto ARGS_FILE = "guard-args.txt";
}

int main(int argc, char** argv) {
    char self[PATH_MAX] = {};
    const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    std::string folder(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    const std::string target = folder + ARGS_FILE;
    const std::string partial = target + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr) {
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        std::fprintf(out, "%s\n", argv[i]);
    }
    std::fclose(out);
    // The test waits for the file; renaming makes it appear complete.
    return std::rename(partial.c_str(), target.c_str()) == 0 ? 0 : 1;
}
