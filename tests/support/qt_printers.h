#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <ostream>

// GoogleTest shows Qt texts as text, not as bytes.
inline void PrintTo(const QString& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }

inline void PrintTo(const QStringList& value, std::ostream* out) {
    *out << '[';
    for (qsizetype i = 0; i < value.size(); ++i) {
        *out << (i == 0 ? "" : ", ");
        PrintTo(value[i], out);
    }
    *out << ']';
}
