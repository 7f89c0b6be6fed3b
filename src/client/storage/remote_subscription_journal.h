#pragma once

#include <QtCore/QString>

#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

// The journal that makes a remote subscription replacement crash-safe, as far as start-up
// needs it: recovery of a journal left behind ("<profile file>.remote-refresh.json"). The
// remote refresh that writes the journal extends this class.
class RemoteSubscriptionJournal {
public:
    // How a recovery ended.
    enum class Recovery {
        none,            // no journal
        differentOwner,  // written by another account; deleted
        superseded,      // the file holds neither the old nor the new content; deleted
        restored,        // the old content was written back; deleted
        stale,           // the account stopped being current on the way; kept
    };

    // A refusal; the message is the record's fault.
    class StateError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    RemoteSubscriptionJournal(QString profileFile, QString owner);

    QString journal() const { return _profileFile + QStringLiteral(".remote-refresh.json"); }

    // Throws StateError for an unreadable or inconsistent journal, which then stays.
    QCoro::Task<Recovery> recover(std::function<bool()> isCurrent);

private:
    QString _profileFile;
    QString _owner;
};
