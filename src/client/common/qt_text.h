#pragma once

#include <QtCore/QString>

#include <string>

// Texts between Qt and the standard library, named once: the library is built in unity batches,
// where a file's own copy of such a helper would need a name of its own.

// A UTF-8 text (the file-local constants, nlohmann's strings) as a QString.
inline QString utf8Text(const char* text) { return QString::fromUtf8(text); }
inline QString utf8Text(const std::string& text) { return QString::fromStdString(text); }
// A Latin-1 text (wire keys, addresses) as a QString.
inline QString latin1Text(const char* text) { return QString::fromLatin1(text); }
// A QString as UTF-8 in a standard string (for nlohmann and yaml-cpp).
inline std::string stdText(const QString& text) { return text.toStdString(); }
