#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// The system's answer to an elevated start.
struct ElevatedStart {
    bool accepted = false;  // the elevated program was started
    qint64 code = 0;        // the system's result code, for the log
};

// Starts a program with administrator rights; the system may ask the user to confirm.
class Elevation {
public:
    virtual ~Elevation() = default;

    // Starts `program` with `arguments` elevated and returns without waiting for it to end:
    // `accepted` says only that it was started. Never throws.
    virtual ElevatedStart start(const QString& program, const QStringList& arguments) = 0;
};
