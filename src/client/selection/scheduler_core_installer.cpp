/*
 * Brings the core to hold a wanted list of blocked proxies through a short exchange of status,
 * bind and install requests, each building on the reply before it. The public calls only pack
 * their arguments and queue them; the exchange runs later, one operation at a time. After each
 * wait it checks that the object still exists and that the epoch is still the caller's, and
 * otherwise gives up as superseded. A valid reply that names another configuration digest ends the
 * operation with a failure code.
 */
#include "selection/scheduler_core_installer.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSet>

#include <algorithm>

#include "common/json_parse.h"

namespace {

// Lower-case hex only, matched over the whole text: a digest with one capital letter or with 65
// digits is refused.
const QRegularExpression INSTALLER_DIGEST(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
const QRegularExpression INSTALLER_CONTEXT(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));

SchedulerInstallResult installFailure(const QString& code) { return {false, code, std::nullopt, std::nullopt}; }

// A reply the client relies on: "ok", "code", a positive "generation", "revision",
// "config_sha256" and "context", each of its kind.
std::optional<Json> validReply(const QString& text) {
    Json reply = parseJson(text.toStdString());
    if (!reply.is_object()) {
        return std::nullopt;
    }
    const auto kind = [&reply](const char* key, auto test) {
        const auto found = reply.find(key);
        return found != reply.end() && test(*found);
    };
    // The integer test holds for signed and unsigned numbers but not for fractions, so a
    // generation written as 1.0 makes the whole reply invalid. The upper bound of the generation
    // is left to replyInteger.
    const bool valid = kind("ok", [](const Json& v) { return v.is_boolean(); }) &&
                       kind("code", [](const Json& v) { return v.is_string(); }) &&
                       kind("generation", [](const Json& v) { return v.is_number_integer() && v.get<double>() > 0; }) &&
                       kind("revision", [](const Json& v) { return v.is_number_integer(); }) &&
                       kind("config_sha256", [](const Json& v) { return v.is_string(); }) &&
                       kind("context", [](const Json& v) { return v.is_string(); });
    if (!valid) {
        return std::nullopt;
    }
    return reply;
}

// A missing key or another kind gives the empty text, which can't equal a digest or context that
// passed validArguments, as those have 64 and 32 characters.
QString replyText(const Json& reply, const char* key) {
    const auto found = reply.find(key);
    return found != reply.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

bool replyOk(const Json& reply) {
    const auto found = reply.find("ok");
    return found != reply.end() && found->is_boolean() && found->get<bool>();
}

std::optional<qint64> replyInteger(const Json& reply, const char* key) {
    const auto found = reply.find(key);
    if (found == reply.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    // A generation beyond qint64 is no generation this client can echo.
    if (found->is_number_unsigned() && found->get<quint64>() > static_cast<quint64>(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
    }
    return found->get<qint64>();
}

}  // namespace

SchedulerCoreInstaller::SchedulerCoreInstaller(Invoke invoke) : _invoke(std::move(invoke)) {}

// A running _install holds its own copy of this flag, so it can still read it after the object is
// gone.
SchedulerCoreInstaller::~SchedulerCoreInstaller() { *_alive = false; }

QCoro::Task<SchedulerInstallResult> SchedulerCoreInstaller::install(QStringList blocked, QString configSha256,
                                                                    QString context, qint64 coreExpiresAtMs,
                                                                    qint64 epoch, qint64 revision) {
    // QString's ordering is by UTF-16 code units.
    std::sort(blocked.begin(), blocked.end());
    return queue(Operation{std::move(blocked), std::move(configSha256), std::move(context), coreExpiresAtMs, epoch,
                           revision, false});
}

QCoro::Task<SchedulerInstallResult> SchedulerCoreInstaller::bindContext(QString configSha256, QString context,
                                                                        qint64 epoch) {
    // The zero expiry and revision pass validArguments only because the last field marks the
    // operation as bind-only.
    return queue(Operation{{}, std::move(configSha256), std::move(context), 0, epoch, 0, true});
}

// With the epoch at 4 this returns 4 and leaves 5: operations carrying 4 end at their next check,
// and new ones must be queued with the value read afterwards.
qint64 SchedulerCoreInstaller::invalidate() { return _epoch++; }

QCoro::Task<SchedulerInstallResult> SchedulerCoreInstaller::queue(Operation operation) {
    // The epoch travels inside the operation, so one invalidated while it waits its turn ends at
    // the first check of _install, before a request is sent.
    return _chain.run([this, operation = std::move(operation)]() mutable { return _install(std::move(operation)); });
}

// An empty list is valid and clears what the core blocks. Order isn't checked here, since install
// sorts before queuing.
bool SchedulerCoreInstaller::validArguments(const QStringList& blocked, const QString& configSha256,
                                            const QString& context, qint64 coreExpiresAtMs, qint64 revision,
                                            bool bindOnly) {
    if (!INSTALLER_DIGEST.match(configSha256).hasMatch() || !INSTALLER_CONTEXT.match(context).hasMatch()) {
        return false;
    }
    if (!bindOnly && (revision <= 0 || coreExpiresAtMs <= 0)) {
        return false;
    }
    if (blocked.size() > MAX_BLOCKED) {
        return false;
    }
    QSet<QString> seen;
    for (const QString& name : blocked) {
        const bool control = std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; });
        // The length counts UTF-8 bytes, not characters: 1024 times "é" is 2048 bytes and passes,
        // one more fails. A repeated name fails the whole request instead of being dropped.
        if (name.isEmpty() || control || name.toUtf8().size() > MAX_NAME_BYTES || seen.contains(name)) {
            return false;
        }
        seen.insert(name);
    }
    return true;
}

// Folds a failed transport and an unusable reply into one empty result. It touches no member after
// the wait, so it may finish after the object is destroyed.
QCoro::Task<std::optional<Json>> SchedulerCoreInstaller::ask(Json request) {
    QString text;
    try {
        auto asking = _invoke(std::move(request));
        text = co_await std::move(asking);
    } catch (...) {
        co_return std::nullopt;
    }
    co_return validReply(text);
}

QCoro::Task<SchedulerInstallResult> SchedulerCoreInstaller::_install(Operation operation) {
    const auto alive = _alive;
    // The flag must be tested first: once it is false the object is gone and _epoch must not be
    // read.
    const auto superseded = [&] { return !*alive || _epoch != operation.epoch; };
    if (superseded()) {
        co_return installFailure(QStringLiteral("superseded"));
    }
    if (!validArguments(operation.blocked, operation.configSha256, operation.context, operation.coreExpiresAtMs,
                        operation.revision, operation.bindOnly)) {
        co_return installFailure(QStringLiteral("invalid_request"));
    }
    const std::string digest = operation.configSha256.toStdString();
    const std::string context = operation.context.toStdString();

    QString statusText;
    // Sent without ask, so that a transport failure keeps its own code and isn't mixed up with an
    // unusable reply, which gives "config_unconfirmed" below.
    try {
        auto asking = _invoke(Json{{"op", "status"}});
        statusText = co_await std::move(asking);
    } catch (...) {
        co_return superseded() ? installFailure(QStringLiteral("superseded")) : installFailure(QStringLiteral("transport_error"));
    }
    if (superseded()) {
        co_return installFailure(QStringLiteral("superseded"));
    }
    const std::optional<Json> status = validReply(statusText);
    if (!status || !replyOk(*status) || replyText(*status, "config_sha256") != operation.configSha256) {
        co_return installFailure(QStringLiteral("config_unconfirmed"));
    }

    // The reply that has to prove the binding: this status when the context already matches, which
    // saves the bind, otherwise the bind's answer or a second status.
    Json hand = *status;
    if (replyText(hand, "context") != operation.context) {
        // Echoes the generation just as the status gave it. The lookup on a const object needs the
        // key to exist, which validReply has ensured.
        auto binding = ask(Json{{"op", "bind"}, {"generation", (*status)["generation"]}, {"config_sha256", digest},
                                {"context", context}});
        std::optional<Json> bound = co_await std::move(binding);
        if (superseded()) {
            co_return installFailure(QStringLiteral("superseded"));
        }
        if (!bound) {
            // The bind may have taken effect without an answer: the core's status tells.
            QString againText;
            try {
                auto asking = _invoke(Json{{"op", "status"}});
                againText = co_await std::move(asking);
            } catch (...) {
                co_return superseded() ? installFailure(QStringLiteral("superseded"))
                                       : installFailure(QStringLiteral("transport_error"));
            }
            // An unusable second status becomes an empty object, which fails the check below as
            // "context_unconfirmed".
            bound = validReply(againText).value_or(Json::object());
        }
        hand = std::move(*bound);
    }
    if (superseded()) {
        co_return installFailure(QStringLiteral("superseded"));
    }
    // Taken from the latest reply, not the first status, because the install must name the
    // generation under which the context was confirmed. A value above the qint64 range passes
    // validReply but gives none here.
    const std::optional<qint64> generation = replyInteger(hand, "generation");
    if (!replyOk(hand) || replyText(hand, "config_sha256") != operation.configSha256 ||
        replyText(hand, "context") != operation.context || !generation) {
        co_return installFailure(QStringLiteral("context_unconfirmed"));
    }
    if (operation.bindOnly) {
        co_return SchedulerInstallResult{true, QStringLiteral("context_confirmed"), generation, operation.context};
    }

    Json blocked = Json::array();
    for (const QString& name : operation.blocked) {
        blocked.push_back(name.toStdString());
    }
    const Json request{{"op", "install"},        {"generation", *generation},
                       {"config_sha256", digest}, {"context", context},
                       {"revision", operation.revision}, {"expires_at_ms", operation.coreExpiresAtMs},
                       {"blocked", std::move(blocked)}};
    // The second round sends the identical request, and only when the first brought no usable
    // reply. If the first did take effect, the core can answer "already_installed", which counts
    // as success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (superseded()) {
            co_return installFailure(QStringLiteral("superseded"));
        }
        auto installing = ask(request);
        const std::optional<Json> reply = co_await std::move(installing);
        if (superseded()) {
            co_return installFailure(QStringLiteral("superseded"));
        }
        if (!reply) {
            continue;
        }
        const QString code = replyText(*reply, "code");
        // A refusal is an answer: the core's own code goes to the caller and nothing is sent
        // again.
        if (!replyOk(*reply)) {
            co_return installFailure(code);
        }
        // The generation is known to be present here, so a reply whose generation can't be read
        // compares unequal. A revision that is unreadable or differs, say 8 for a requested 7,
        // fails too.
        const bool matches = replyText(*reply, "config_sha256") == operation.configSha256 &&
                             replyText(*reply, "context") == operation.context &&
                             replyInteger(*reply, "generation") == generation &&
                             replyInteger(*reply, "revision") == operation.revision &&
                             (code == QLatin1String("installed") || code == QLatin1String("already_installed"));
        if (!matches) {
            co_return installFailure(QStringLiteral("ack_mismatch"));
        }
        co_return SchedulerInstallResult{true, code, generation, operation.context};
    }
    // Both rounds went without a usable reply, so the core may or may not hold the list; the code
    // says so instead of claiming a failed install.
    co_return installFailure(QStringLiteral("commit_unknown"));
}
