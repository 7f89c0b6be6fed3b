#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// The current user's list of programs started at log-on, as two values per name: the command
// that starts the program, and the approval bytes by which the user may switch an entry off in
// the desktop's start-up settings (a first byte with its lowest bit set means off, 2 means on).
//
// Every call answers false when the store cannot be read or written. Reads put none into `out`
// when the value is missing; deleting a missing value succeeds.
class StartupEntries {
public:
    virtual ~StartupEntries() = default;

    virtual bool readCommand(const QString& name, std::optional<QString>& out) const = 0;
    virtual bool writeCommand(const QString& name, const QString& command) = 0;
    virtual bool deleteCommand(const QString& name) = 0;

    virtual bool readApproval(const QString& name, std::optional<QByteArray>& out) const = 0;
    virtual bool writeApproval(const QString& name, const QByteArray& approval) = 0;
    virtual bool deleteApproval(const QString& name) = 0;
};
