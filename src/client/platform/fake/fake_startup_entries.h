/*
 * Keeps start-up commands and their approvals in two separate maps, so deleting a command leaves
 * the approval of the same name in place. The return value tells whether the call worked; whether
 * an entry exists is told by the optional alone.
 */
#pragma once

#include <QtCore/QMap>

#include "platform/startup_entries.h"

// Start-up entries in memory; `broken` makes every call fail.
class FakeStartupEntries final : public StartupEntries {
public:
    bool readCommand(const QString& name, std::optional<QString>& out) const override {
        if (broken) {
            return false;
        }
        // A missing name is a success with an empty optional, while a stored empty string comes
        // back as a value. When broken, out keeps what the caller had in it.
        out = commands.contains(name) ? std::optional(commands.value(name)) : std::nullopt;
        return true;
    }
    bool writeCommand(const QString& name, const QString& command) override {
        // Counted before the failure check, so refused writes count too; deletions are not
        // counted.
        ++writes;
        if (broken) {
            return false;
        }
        commands[name] = command;
        return true;
    }
    bool deleteCommand(const QString& name) override {
        if (broken) {
            return false;
        }
        // Removing a name that is not there changes nothing and still reports success.
        commands.remove(name);
        return true;
    }
    bool readApproval(const QString& name, std::optional<QByteArray>& out) const override {
        if (broken) {
            return false;
        }
        out = approvals.contains(name) ? std::optional(approvals.value(name)) : std::nullopt;
        return true;
    }
    bool writeApproval(const QString& name, const QByteArray& approval) override {
        ++writes;
        if (broken) {
            return false;
        }
        approvals[name] = approval;
        return true;
    }
    bool deleteApproval(const QString& name) override {
        if (broken) {
            return false;
        }
        approvals.remove(name);
        return true;
    }

    QMap<QString, QString> commands;
    QMap<QString, QByteArray> approvals;
    bool broken = false;
    int writes = 0;
};
