#include "support/fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

// The folder is compiled into this file alone: an absolute path on every test's command line
// would keep the compiler cache from serving a clone in another folder.
std::string fixturePath(std::string_view name) { return std::string(VEMRA_FIXTURES_DIR) + "/" + std::string(name); }

std::string readFixture(std::string_view name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    if (!in) {
        throw std::runtime_error("no fixture " + std::string(name));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
