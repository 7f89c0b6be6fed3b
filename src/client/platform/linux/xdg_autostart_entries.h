#pragma once

#include <QtCore/QString>

#include "platform/startup_entries.h"

// Start-up entries as XDG autostart desktop entries: the entry of a name lives in
// "<autostart folder>/<name in lower case, blanks as '-'>.desktop". The command is its Exec line
// (read back in the command's own form: the program in double quotes, then the arguments);
// the approval is its switch: Hidden=true or X-GNOME-Autostart-enabled=false read as approval
// bytes with the first byte 3 (off), any other present switch as first byte 2 (on), no switch
// as none. The file goes away when it holds neither command nor switch; every write replaces
// it atomically.
class XdgAutostartEntries final : public StartupEntries {
public:
    explicit XdgAutostartEntries(QString autostartFolder);
    // $XDG_CONFIG_HOME/autostart.
    static XdgAutostartEntries fromEnvironment();

    QString entryPath(const QString& name) const;

    bool readCommand(const QString& name, std::optional<QString>& out) const override;
    bool writeCommand(const QString& name, const QString& command) override;
    bool deleteCommand(const QString& name) override;
    bool readApproval(const QString& name, std::optional<QByteArray>& out) const override;
    bool writeApproval(const QString& name, const QByteArray& approval) override;
    bool deleteApproval(const QString& name) override;

private:
    QString _folder;
};

namespace StartupCommand {
// The command text of `arguments`: the program in double quotes, then the other arguments,
// quoted only when they hold a blank. QProcess::splitCommand takes it apart again.
QString join(const QStringList& arguments);
}  // namespace StartupCommand
