#pragma once

#include <string>
#include <string_view>

// The files of tests/support/fixtures/, by name.

std::string fixturePath(std::string_view name);

// The whole text of a fixture; throws when it cannot be read, so a typo fails the test loudly.
std::string readFixture(std::string_view name);
