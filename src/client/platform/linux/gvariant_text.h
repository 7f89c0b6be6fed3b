#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

// The GVariant text form that gsettings reads and prints, for the value kinds the proxy
// settings use.

// A string in single quotes; quotes, backslashes and control characters escaped, so a value
// never ends early or turns into another value.
QString gvariantString(const QString& value);

// An array of strings; the empty one carries its type ("@as []").
QString gvariantStringArray(const QStringList& values);

// A printed string, in single or double quotes, with its escapes resolved; none for any other
// text.
std::optional<QString> parseGVariantString(const QByteArray& text);

// A printed array of strings ("['a', \"b'c\"]", "@as []"); none for any other text.
std::optional<QStringList> parseGVariantStringArray(const QByteArray& text);
