#pragma once

#include <QtCore/QString>

#include <string>
#include <utility>
#include <vector>

// Zip archives the tests write and read themselves, hostile entries included.

// One entry: a plain file, or a folder when its name ends in "/".
struct TestZipEntry {
    std::string name;
    std::string bytes;
    std::string symlinkTarget;   // a symbolic-link entry when set
    std::string hardlinkTarget;  // a hard-link entry when set
};

void writeTestZip(const QString& path, const std::vector<TestZipEntry>& entries);

// The entries of a zip archive in order, name to content.
std::vector<std::pair<std::string, std::string>> readTestZip(const QString& path);
