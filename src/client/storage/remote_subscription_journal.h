#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

// How a recovery ended.
enum class SubscriptionRecovery {
    none,            // no journal
    differentOwner,  // written by another account; deleted
    superseded,      // the file holds neither the old nor the new content; deleted
    restored,        // the old content was written back; deleted
    stale,           // the account stopped being current on the way; kept
};

// Makes the replacement of one profile file by a remote refresh crash-safe. Before the file is
// touched, a journal beside it ("<profile file>.remote-refresh.json") records the old content
// and the digests of the old and the new one; the new content goes in only while the file
// still holds the old one; the journal goes only once the file holds the new one. A journal
// left behind by a crash, a lost account or a failed apply is resolved by recover().
//
// Every operation takes the account-current check of its caller, asked before and after each
// write, so that a sign-out or an account switch stops a replacement before its rename. Every
// refusal throws StateError with its message; nothing is retried here. Called on the event loop,
// which also answers the checks; the hashing, encoding and file work runs on a worker. Copies
// share what prepare() wrote, so the later steps check the journal against it instead of parsing
// it again.
class RemoteSubscriptionJournal {
public:
    using Check = std::function<bool()>;
    // Applies the restored content again; true when that succeeded.
    using Acknowledgement = std::function<QCoro::Task<bool>()>;

    // The old and the new content are each 1 byte to this many.
    static constexpr qint64 MAX_PAYLOAD_BYTES = 16LL * 1024 * 1024;
    // A journal carries at most one payload in Base64 and its digests: larger ones go unread.
    static constexpr qint64 MAX_RECORD_BYTES = 32LL * 1024 * 1024;

    class StateError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // `owner`: the signed-in user id as text.
    RemoteSubscriptionJournal(QString profileFile, QString owner);

    QString journal() const { return _profileFile + QStringLiteral(".remote-refresh.json"); }

    // Writes the journal for replacing `previous` by `candidate`: "invalid subscription journal
    // payload" (no owner, a content outside 1 byte..16 MiB), "subscription recovery pending"
    // (a journal exists).
    QCoro::Task<void> prepare(QByteArray previous, QByteArray candidate, Check isCurrent);
    // Puts `candidate` into the profile file: "subscription candidate does not match journal"
    // (another owner or digest), "subscription file changed before replacement" (the file no
    // longer holds the old content).
    QCoro::Task<void> writeCandidate(QByteArray candidate, Check isCurrent);
    // Drops the journal once the file holds the new content for the same account; otherwise
    // "subscription changed before journal commit".
    QCoro::Task<void> commit(Check isCurrent);
    // Resolves a journal left behind; the old content is written back unless the file was
    // replaced by other means. With `acknowledge`, the journal goes only once it answers true
    // ("restored subscription not acknowledged" otherwise). A journal that cannot be read
    // throws and stays.
    QCoro::Task<SubscriptionRecovery> recover(Check isCurrent, Acknowledgement acknowledge = {});

    struct Written;

private:
    QString _profileFile;
    QString _owner;
    std::shared_ptr<Written> _written;
};
