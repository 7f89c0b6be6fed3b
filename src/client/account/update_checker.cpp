/*
 * Asks the gateway for a newer version, offers it to the user, then downloads the installer,
 * checks its SHA-256 and starts it. Both entry points run through checkCatching and check into
 * runUpdateFlow, which repeats the download step for a forced update. tryCandidates walks the
 * addresses and calls download for each one it reaches. One shared UpdateProgress links the dialog
 * with the transfer: progress goes out through it and a cancel comes back. Code that touches
 * members after a wait first tests its copy of _alive.
 */
#include "account/update_checker.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "account/transfer_watch.h"
#include "common/async/detached.h"
#include "common/async/run_on_worker.h"
#include "common/clock.h"
#include "common/file_ext.h"
#include "common/log_sink.h"
#include "common/print.h"
#include "common/tls_trust.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_rules.h"
#include "platform/process_runner.h"
#include "storage/app_path.h"
#include "system/deployment.h"
#include "system/http_overrides.h"

namespace {

using namespace std::chrono_literals;

// A forced update that failed is offered again after this pause.
constexpr auto FORCED_RETRY_DELAY = 5s;
// An installer download's own limits: the connection, then each pause of the answer.
constexpr TransferLimits UPDATE_DOWNLOAD_LIMITS{.connect = 30s, .send = 60s, .receive = 60s};
// The reasons a download is cut short.
constexpr auto SIZE_LIMIT_REASON = "update package exceeds size limit";
constexpr auto USER_CANCEL_REASON = "user cancelled";
// What a rejected candidate is called when the next one is tried.
constexpr auto DIGEST_MISMATCH = "sha256 mismatch";
// An installer name taken from an address: nothing that could leave its folder or hide.
const QRegularExpression INSTALLER_NAME_PATTERN(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]{1,128}")));

// One candidate's download failed; the text is what the log shows.
class UpdateDownloadFailure : public std::runtime_error {
public:
    explicit UpdateDownloadFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

const UpdateLocaleTexts ENGLISH_UPDATE_TEXTS{QStringLiteral("Update check failed, please try again later"),
                                             QStringLiteral("Downloading update\u2026"), QStringLiteral("Cancel")};
const UpdateLocaleTexts CHINESE_UPDATE_TEXTS{QStringLiteral("检查更新失败, 请稍后重试"),
                                             QStringLiteral("正在下载更新\u2026"), QStringLiteral("取消")};
const UpdateLocaleTexts JAPANESE_UPDATE_TEXTS{QStringLiteral("更新の確認に失敗しました。後でもう一度お試しください"),
                                              QStringLiteral("更新をダウンロード中\u2026"), QStringLiteral("キャンセル")};
const UpdateLocaleTexts RUSSIAN_UPDATE_TEXTS{QStringLiteral("Не удалось проверить обновления, повторите позже"),
                                             QStringLiteral("Загрузка обновления\u2026"), QStringLiteral("Отмена")};

// A value of the version reply as text: empty when missing or null.
QString updateReplyText(const Json& data, const char* key) {
    const auto found = data.find(key);
    if (found == data.end() || found->is_null()) {
        return {};
    }
    return QString::fromStdString(found->is_string() ? found->get<std::string>() : found->dump());
}

// Only a JSON true counts: a missing key, the number 1 and the text "true" all read as false.
bool updateReplyTrue(const Json& data, const char* key) {
    const auto found = data.find(key);
    return found != data.end() && found->is_boolean() && found->get<bool>();
}

// An invalid status means no HTTP answer has come, and that is no success either.
bool isUpdateSuccessStatus(const QVariant& status) { return status.isValid() && status.toInt() >= 200 && status.toInt() < 300; }

// Lowercase hexadecimal SHA-256 of the file's bytes; read in pieces, off the loop.
QString updateFileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("cannot read " + path + ": " + file.errorString()).toStdString());
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        throw std::runtime_error(("cannot read " + path + ": " + file.errorString()).toStdString());
    }
    return QString::fromLatin1(hash.result().toHex());
}

// True when `host` is `domain` or lies below it; both compared ignoring case.
bool updateHostInDomain(const QString& host, const QString& domain) {
    // An unset domain must match nothing; without this test it would equal an empty host.
    if (domain.isEmpty()) {
        return false;
    }
    // The added dot keeps the match on a label boundary: for the domain a.b, the host x.a.b lies
    // below it and xa.b does not.
    return host.compare(domain, Qt::CaseInsensitive) == 0 ||
           host.endsWith(u'.' + domain, Qt::CaseInsensitive);
}

// Deletion waits for the event loop, so the last holder may let go while one of the object's own
// signals is still being delivered.
struct DeleteLaterProgress {
    void operator()(UpdateProgress* progress) const { progress->deleteLater(); }
};

}  // namespace

const UpdateLocaleTexts& updateLocaleTexts(const QString& locale) {
    // The update texts take the locale in any letter case.
    return locale_rules::chooseCodeText(locale.toLower(), ENGLISH_UPDATE_TEXTS, JAPANESE_UPDATE_TEXTS, RUSSIAN_UPDATE_TEXTS,
                                        CHINESE_UPDATE_TEXTS);
}

// Lists the addresses to try in order: the given one, then its copy on the mirror when that makes
// sense. The copy takes scheme and host from the mirror and only the path from the address, so for
// /x/app.exe?k=1 it asks the mirror for /x/app.exe. A path in the mirror base is replaced, not
// extended.
QStringList updateDownloadCandidates(const QString& address, const QString& mirrorBase, const QString& storageDomain) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    const QUrl mirror(mirrorBase.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address that cannot be mirrored is still returned, so the download is attempted and its
    // failure reported.
    if (!url.isValid() || !mirror.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return {trimmed};
    }
    const QString path = url.path(QUrl::FullyEncoded);
    // A mirror on the same host would add no second source, and an empty or root path names no
    // file to fetch.
    if (url.host().isEmpty() || mirror.host().isEmpty() || url.host().compare(mirror.host(), Qt::CaseInsensitive) == 0 ||
        path.isEmpty() || path == QLatin1String("/")) {
        return {trimmed};
    }
    // The provider's buckets never serve another platform's package.
    if (updateHostInDomain(mirror.host(), storageDomain) && path.toLower().endsWith(QLatin1String(".apk"))) {
        return {trimmed};
    }
    QUrl mirrored = mirror;
    // The path is already percent-encoded. The default mode would take each percent sign literally
    // and encode it again, turning %20 into %2520.
    mirrored.setPath(path, QUrl::TolerantMode);
    const QString copy = mirrored.toString(QUrl::FullyEncoded);
    return copy == trimmed ? QStringList{trimmed} : QStringList{trimmed, copy};
}

// Takes the last segment of the path, without query or fragment, as the local file name. Escaped
// characters keep their percent sign, which the pattern refuses, so such names get the default.
QString installerFileName(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (url.isValid()) {
        const QString path = url.path(QUrl::FullyEncoded);
        const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
        // The pattern allows dots, so the second test is what refuses "..", "." and hidden names.
        if (INSTALLER_NAME_PATTERN.match(segment).hasMatch() && !segment.startsWith(u'.')) {
            return segment;
        }
    }
    return QString::fromLatin1(UpdateChecker::DEFAULT_INSTALLER_NAME);
}

QString updateDialogBody(const AppLocalizations& texts, const QString& version, const QString& changelog, bool forced) {
    QString body = texts.updateAvailableBody(version);
    // Notes made only of blanks are left out, so no empty paragraph appears between the body and
    // the forced note.
    const QString notes = changelog.trimmed();
    if (!notes.isEmpty()) {
        body += QStringLiteral("\n\n") + notes;
    }
    if (forced) {
        body += QStringLiteral("\n\n") + texts.updateForcedNote();
    }
    return body;
}

// ---- the progress dialog's view model --------------------------------------------------------

UpdateProgress::UpdateProgress(const QString& locale, QObject* parent) : QObject(parent), _texts(updateLocaleTexts(locale)) {}

double UpdateProgress::fraction() const {
    // A total of 0 means the size is unknown, and this also keeps the division below valid.
    if (_total <= 0) {
        return 0;
    }
    return std::clamp(double(_received) / double(_total), 0.0, 1.0);
}

QString UpdateProgress::percentText() const {
    if (_total <= 0) {
        return QStringLiteral("\u2026");
    }
    // Rounds to the nearest whole percent: 1234 of 5000 is 24.68 and shows as 25%. The clamp
    // covers a server that sends more than it announced.
    const auto percent = std::clamp<qint64>(std::llround(double(_received) * 100.0 / double(_total)), 0, 100);
    return QString::number(percent) + u'%';
}

void UpdateProgress::setProgress(qint64 received, qint64 total) {
    // download passes -1 when no length was announced; it becomes 0, which the two readers above
    // take as unknown.
    total = std::max<qint64>(total, 0);
    if (received == _received && total == _total) {
        return;
    }
    _received = received;
    _total = total;
    emit progressChanged();
}

void UpdateProgress::finish() {
    // On success this is called twice, by tryCandidates before the exit and by
    // downloadVerifyAndLaunch after it, and the signal must go out once.
    if (_finished) {
        return;
    }
    _finished = true;
    emit finishedChanged();
}

void UpdateProgress::cancel() {
    // Only passes the wish on; the transfer and the candidate loop listen for it. Once finished, a
    // late click does nothing, since the installer may already be running.
    if (!_finished) {
        emit cancelRequested();
    }
}

const QUrl UpdateChecker::PROGRESS_CONTENT{QStringLiteral("qrc:/Vemra/Pages/Update/UpdateProgressDialog.qml")};

// The dialog receives a plain pointer without ownership, so the caller has to keep the model alive
// until the dialog has closed.
CommonDialogRequest updateProgressDialogRequest(UpdateProgress* progress) {
    return CommonDialogRequest{.content = UpdateChecker::PROGRESS_CONTENT,
                               .properties = {{QStringLiteral("model"), QVariant::fromValue<QObject*>(progress)}},
                               .dismissible = false};
}

// ---- the checker -----------------------------------------------------------------------------

UpdateChecker::UpdateChecker(Services services, Shell shell, qint64 maxPackageBytes)
    : _services(services), _shell(std::move(shell)), _maxPackageBytes(maxPackageBytes) {}

// Suspended coroutines hold their own copy of this pointer, so they can still read the false after
// the object is gone.
UpdateChecker::~UpdateChecker() { *_alive = false; }

QStringList UpdateChecker::downloadCandidates(const QString& address) const {
    return updateDownloadCandidates(address, _services.deployment.updateMirrorBase, _services.deployment.objectStorageDomain);
}

void UpdateChecker::log(const QString& line) const { _services.log.info(line); }

QCoro::Task<void> UpdateChecker::maybeCheckOnStartup() {
    if (_checkedAtStartup) {
        co_return;
    }
    // Set before the wait and not cleared afterwards, so a second call returns at once and a
    // failed startup check is not repeated by this method.
    _checkedAtStartup = true;
    // Stays true for the whole flow, the question and the download included, because the check
    // ends only after them.
    _startupCheckRunning = true;
    const std::shared_ptr<bool> alive = _alive;
    auto checking = checkCatching(false);
    const std::optional<QString> failure = co_await std::move(checking);
    if (!*alive) {
        co_return;
    }
    _startupCheckRunning = false;
    // A failure at startup goes to the log alone; the user did not ask for this check.
    if (failure) {
        log(QStringLiteral("update check failed: ") + *failure);
    }
}

QCoro::Task<void> UpdateChecker::checkManually() {
    const std::shared_ptr<bool> alive = _alive;
    auto checking = checkCatching(true);
    const std::optional<QString> failure = co_await std::move(checking);
    if (!failure || !*alive) {
        co_return;
    }
    log(QStringLiteral("manual update check failed: ") + *failure);
    _shell.showNotifier(updateLocaleTexts(_shell.locale()).checkFailed);
}

// Turns an exception into a text result, so the two entry points differ only in how they report
// it. None means that check ended without throwing, not that an update was found or installed.
QCoro::Task<std::optional<QString>> UpdateChecker::checkCatching(bool manual) {
    try {
        auto checking = check(manual);
        co_await std::move(checking);
    } catch (...) {
        co_return gwFailureText(std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<void> UpdateChecker::check(bool manual) {
    const std::shared_ptr<bool> alive = _alive;
    // Read once before the call, so the request and a failure message after it use the same
    // language.
    const QString locale = _shell.locale();
    auto calling = _services.gateway.checkVersion(locale);
    const GwResult reply = co_await std::move(calling);
    if (!*alive) {
        co_return;
    }
    // A refusal by the gateway is not thrown, so the manual check has to be answered here; at
    // startup it passes silently.
    if (reply.code != 0 || !reply.data.is_object()) {
        if (manual) {
            _shell.showNotifier(updateLocaleTexts(locale).checkFailed);
        }
        co_return;
    }
    const Json& data = reply.data;
    if (!updateReplyTrue(data, "has_update")) {
        // Someone who asked for the check gets an answer even when there is nothing to install.
        if (manual) {
            _shell.showNotifier(_services.texts.checkUpdateError());
        }
        co_return;
    }
    const QString url = updateReplyText(data, "url");
    // Without an address there is nothing to offer, so the user is not asked at all.
    if (url.isEmpty()) {
        log(QStringLiteral("update check: has_update but missing url, skip"));
        co_return;
    }
    // Missing fields arrive as empty text. For the checksum that has weight: with an empty one,
    // tryCandidates accepts no download.
    auto updating = runUpdateFlow(updateReplyText(data, "version"), url, updateReplyText(data, "sha256"), updateReplyText(data, "changelog"),
                                  updateReplyTrue(data, "force"));
    co_await std::move(updating);
}

// One pass asks, installs and reports. An ordinary update ends after one pass; a forced one goes
// round again after a failure until it succeeds or the question ends without a yes. The texts are
// taken by value because the coroutine uses them again after its waits.
QCoro::Task<void> UpdateChecker::runUpdateFlow(QString version, QString url, QString sha256, QString changelog, bool forced) {
    const std::shared_ptr<bool> alive = _alive;
    const AppLocalizations& texts = _services.texts;
    while (true) {
        // A forced update offers no cancel button and cannot be dismissed.
        MessageOptions options{.title = texts.updateAvailableTitle(),
                               .confirmText = texts.updateNow(),
                               .cancelText = texts.updateLater(),
                               .cancelable = !forced,
                               .emphasizeConfirm = true,
                               .dismissible = !forced};
        auto asking = _shell.showMessage(updateDialogBody(texts, version, changelog, forced), std::move(options));
        const std::optional<bool> answer = co_await std::move(asking);
        // Only an explicit yes goes on. No answer at all compares unequal to true as well, so it
        // ends the flow even when the update is forced.
        if (!*alive || answer != true) {
            co_return;
        }
        auto installing = downloadVerifyAndLaunch(downloadCandidates(url), sha256);
        const UpdateResult result = co_await std::move(installing);
        // On success the shell's exit has already been run, so nothing more is shown.
        if (!*alive || result == UpdateResult::success) {
            co_return;
        }
        _shell.showNotifier(result == UpdateResult::checksumFailed ? texts.fixedText(AppLocalizations::FixedKey::updateChecksumFailed)
                                                                   : texts.fixedText(AppLocalizations::FixedKey::updateDownloadFailed));
        if (!forced) {
            co_return;
        }
        co_await _services.clock.sleepFor(FORCED_RETRY_DELAY);
        if (!*alive) {
            co_return;
        }
    }
}

// Wraps one attempt with its surroundings: the progress model, the dialog and the private folder.
// Whatever tryCandidates throws becomes downloadFailed, so runUpdateFlow has one kind of failure
// to handle.
QCoro::Task<UpdateResult> UpdateChecker::downloadVerifyAndLaunch(QStringList candidates, QString expectedSha256) {
    if (candidates.isEmpty()) {
        co_return UpdateResult::downloadFailed;
    }
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<UpdateProgress> progress(new UpdateProgress(_shell.locale()), DeleteLaterProgress{});
    if (_shell.hasNavigator && _shell.hasNavigator()) {
        // Not awaited, so the dialog and the download run side by side; the shared pointer keeps
        // the model alive for both.
        detached(showProgressDialog(progress));
    }
    UpdateResult result = UpdateResult::downloadFailed;
    QString folder;
    try {
        // Inside the try, so a folder that cannot be created counts as a failed download. `folder`
        // then stays empty and the clean-up below has nothing to remove.
        folder = newPrivateFolder();
        auto trying = tryCandidates(std::move(candidates), std::move(expectedSha256), progress, folder);
        result = co_await std::move(trying);
    } catch (...) {
        if (*alive) {
            log(QStringLiteral("update download/launch failed: ") + gwFailureText(std::current_exception()));
        }
        result = UpdateResult::downloadFailed;
    }
    // Reached after success, failure and exception alike, so the model of an open dialog is told
    // in every case that the work is over.
    progress->finish();
    // A started installer keeps its folder; the client's exit clears the private folder.
    if (result != UpdateResult::success && !folder.isEmpty()) {
        FileSystemEntityExt::safeDelete(folder, true);
    }
    co_return result;
}

// Fetches and checks the addresses in turn until one file matches the digest, then starts it and
// exits the client. All addresses write to the same path, so a rejected file is deleted before the
// next try. The result is that of the last address tried: a mismatch followed by a broken download
// gives downloadFailed.
QCoro::Task<UpdateResult> UpdateChecker::tryCandidates(QStringList candidates, QString expectedSha256,
                                                       std::shared_ptr<UpdateProgress> progress, QString folder) {
    const std::shared_ptr<bool> alive = _alive;
    const auto cancelled = std::make_shared<bool>(false);
    // Serves as the context of the connection below, which therefore ends with this coroutine.
    QObject anchor;
    QObject::connect(progress.get(), &UpdateProgress::cancelRequested, &anchor, [cancelled] { *cancelled = true; });

    // The name comes from the first address, so a fallback to the mirror does not change it.
    const QString path = QDir(folder).filePath(installerFileName(candidates.first()));
    // The digest is computed in lowercase, so the expected text is trimmed and lowered before the
    // comparison.
    const QString expected = expectedSha256.trimmed().toLower();
    UpdateResult result = UpdateResult::downloadFailed;
    QString lastFailure;
    bool verified = false;
    // A cancel also aborts the running transfer, which arrives as a download failure; without this
    // test the loop would go on to the next address.
    for (qsizetype i = 0; i < candidates.size() && !*cancelled; ++i) {
        const QString address = candidates.at(i);
        const QString shown = printable(QUrl(address));
        if (i > 0) {
            log(QStringLiteral("update: primary source failed (") + lastFailure + QStringLiteral("), falling back to ") + shown);
            progress->reset();
        }
        try {
            auto downloading = download(address, path, progress);
            co_await std::move(downloading);
        } catch (const UpdateDownloadFailure& e) {
            if (!*alive) {
                co_return UpdateResult::downloadFailed;
            }
            lastFailure = QString::fromUtf8(e.what());
            log(QStringLiteral("update download failed from ") + shown + QStringLiteral(": ") + lastFailure);
            FileSystemEntityExt::safeDelete(path);
            result = UpdateResult::downloadFailed;
            continue;
        }
        auto hashing = [path] { return updateFileDigest(path); };
        // Hashing a large installer would block the event loop, so it runs on a worker. The lambda
        // captures only a copy of the path and thus does not depend on this object.
        const QString actual = co_await runOnWorker(std::move(hashing));
        if (!*alive) {
            co_return UpdateResult::downloadFailed;
        }
        // An empty expected digest is treated as a mismatch, so a reply without a checksum never
        // leads to a launch.
        if (!expected.isEmpty() && actual == expected) {
            verified = true;
            break;
        }
        log(QStringLiteral("update verify failed from ") + shown + QStringLiteral(": expected=") + expectedSha256 +
            QStringLiteral(" actual=") + actual);
        FileSystemEntityExt::safeDelete(path);
        lastFailure = QString::fromLatin1(DIGEST_MISMATCH);
        result = UpdateResult::checksumFailed;
    }
    // A cancel that came while the file was checked still counts.
    if (*cancelled) {
        // Reported like a failed download, so runUpdateFlow shows that message and offers a forced
        // update again after its pause.
        co_return UpdateResult::downloadFailed;
    }
    if (!verified) {
        co_return result;
    }

    // The same file that was hashed: it lies in a folder only this user can enter.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    try {
        _services.processes.startDetached(path, {});
    } catch (const std::exception& e) {
        log(QStringLiteral("launch installer failed: ") + QString::fromUtf8(e.what()));
        // The caller then removes the folder, and a forced update downloads the installer afresh.
        co_return UpdateResult::downloadFailed;
    }
    // Comes before the exit so that a cancel pressed from now on is ignored while the client shuts
    // down.
    progress->finish();
    auto exiting = _shell.handleExit();
    co_await std::move(exiting);
    co_return UpdateResult::success;
}

// Writes one address to filePath or throws UpdateDownloadFailure. The transfer runs through signal
// handlers that fill the file and cut the reply short on cancel, size or write error; after the
// wait, the outcome is judged in a fixed order. Returning normally means a 2xx answer without a
// network error and a flushed file, but says nothing about its digest.
QCoro::Task<void> UpdateChecker::download(QString address, QString filePath, std::shared_ptr<UpdateProgress> progress) {
    FileSystemEntityExt::safeDelete(filePath);
    // The old file is removed first because exclusive creation fails on an existing path. The open
    // below then accepts only an existing file, so it does not create one with other rights.
    if (const FileStatus made = FileExt::createExclusive(filePath); !made) {
        throw UpdateDownloadFailure(made.error());
    }
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly)) {
        throw UpdateDownloadFailure(file.errorString());
    }

    QNetworkRequest request{QUrl(address)};
    request.setSslConfiguration(verifyingTls(_services.deployment.extraCaCertificates));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    // Declared before the reply, so the reply is destroyed first and the manager after it.
    const std::unique_ptr<QNetworkAccessManager> client = _services.http.createHttpClient();
    const std::unique_ptr<QNetworkReply> reply(client->get(request));
    QNetworkReply* const raw = reply.get();
    // Declared after the reply, so it is destroyed before it. The connections below use the watch
    // as their context and end with it, before a later signal could reach the captured locals.
    TransferWatch watch(*raw, _services.clock, UPDATE_DOWNLOAD_LIMITS);
    const qint64 cap = _maxPackageBytes;
    qint64 written = 0;
    QString writeError;

    QObject::connect(progress.get(), &UpdateProgress::cancelRequested, &watch,
                     [&watch] { watch.cancel(QString::fromLatin1(USER_CANCEL_REASON)); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, &watch, [raw, &watch, cap] {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        // Stops an oversized package before its body is read. A size equal to the cap is still
        // allowed.
        if (announced.isValid() && announced.toLongLong() > cap) {
            watch.cancel(QString::fromLatin1(SIZE_LIMIT_REASON));
        }
    });
    QObject::connect(raw, &QNetworkReply::downloadProgress, &watch, [&watch, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) {
            watch.cancel(QString::fromLatin1(SIZE_LIMIT_REASON));
        }
    });
    // Only a successful answer's body goes into the file, and only it is progress (the reply's
    // own progress signal comes in coarse steps).
    const auto take = [raw, &file, &written, &writeError, &watch, progress, cap] {
        // The body is drained even when the status is no success, so an error page is read and
        // dropped instead of reaching the file.
        const QByteArray bytes = raw->readAll();
        if (bytes.isEmpty() || !isUpdateSuccessStatus(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute))) {
            return;
        }
        written += bytes.size();
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        progress->setProgress(written, announced.isValid() ? announced.toLongLong() : -1);
        // The count of bytes received also covers an answer that announced no length. The test
        // stands before the write, so the piece that passes the cap is not stored.
        if (written > cap) {
            watch.cancel(QString::fromLatin1(SIZE_LIMIT_REASON));
            return;
        }
        // A short write, as on a full disk, ends the transfer at once, with the reason kept for
        // the exception below.
        if (file.write(bytes) != bytes.size()) {
            writeError = file.errorString();
            watch.cancel(QStringLiteral("cannot write the installer: ") + writeError);
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, &watch, take);

    co_await watch.finished();
    // Picks up bytes still waiting in the reply when it finished. After a cut the file is to be
    // thrown away, so nothing more is read.
    if (!watch.cutReason()) {
        take();
    }
    const bool flushed = file.flush();
    file.close();
    // Judged first because an abort also leaves a network error on the reply, and the stored
    // reason says more than that.
    if (const auto& reason = watch.cutReason()) {
        throw UpdateDownloadFailure(*reason);
    }
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Comes before the network error, since Qt reports statuses such as 404 as errors too and the
    // plain "HTTP 404" is the shorter log text.
    if (status.isValid() && !isUpdateSuccessStatus(status)) {
        throw UpdateDownloadFailure(QStringLiteral("HTTP ") + QString::number(status.toInt()));
    }
    if (raw->error() != QNetworkReply::NoError) {
        throw UpdateDownloadFailure(raw->errorString());
    }
    // No error but also no status means nothing shows that a server answered, so the file is not
    // accepted.
    if (!status.isValid()) {
        throw UpdateDownloadFailure(QStringLiteral("no HTTP answer"));
    }
    // Buffered bytes may fail only at the flush, after each write had seemed complete.
    if (!flushed) {
        throw UpdateDownloadFailure(QStringLiteral("cannot write the installer: ") + file.errorString());
    }
}

// Runs detached, with nobody waiting for its result, so it swallows exceptions itself. Its copy of
// `progress` keeps the model valid for the plain pointer given to the dialog.
QCoro::Task<void> UpdateChecker::showProgressDialog(std::shared_ptr<UpdateProgress> progress) {
    const std::shared_ptr<bool> alive = _alive;
    _progressDialogShown = true;
    try {
        // The dialog holds the view model until it has closed.
        auto showing = _shell.showCommonDialog(updateProgressDialogRequest(progress.get()));
        co_await std::move(showing);
    } catch (...) {
        // No host after all: the download goes on without the dialog.
    }
    if (*alive) {
        _progressDialogShown = false;
    }
}

QString UpdateChecker::newPrivateFolder() {
    const QString folder = _services.paths.tempFilePath();
    // mkdir fails when the folder already exists, so a folder made earlier by someone else is
    // refused rather than reused. The rights are set at creation, which leaves no moment with
    // wider ones.
    if (!QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        throw std::runtime_error(("cannot create the update folder " + folder).toStdString());
    }
    return folder;
}
