#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

// The files of tests/support/fixtures/, by name.

inline std::string fixturePath(std::string_view name) { return std::string(VEMRA_FIXTURES_DIR) + "/" + std::string(name); }

// The whole text of a fixture; throws when it cannot be read, so a typo fails the test loudly.
inline std::string readFixture(std::string_view name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    if (!in) {
        throw std::runtime_error("no fixture " + std::string(name));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
