/*
 * Records how a subscription download went, step by step, and counts the proxies in the downloaded
 * text. A session is created by begin(), which settles the flow and flow id its reports share. The
 * step methods each build one step and pass it to add(), which files it to the outbox and keeps it
 * in the session's list. The count comes from a line scan for the proxies key rather than a full
 * YAML parse, and it can run on a worker.
 */
#include "telemetry/subscription_funnel.h"

#include <QtCore/QRegularExpression>

#include "common/async/detached.h"
#include "common/async/run_on_worker.h"
#include "gateway/gw_failure.h"
#include "telemetry/client_report_outbox.h"

namespace {
constexpr auto FUNNEL_FLOW = "subscribe";
// A download that a connect attempt asked for reports into that attempt's flow.
constexpr auto FUNNEL_CONNECT_FLOW = "connect";
// The step names double as the key by which add() recognises a step already filed.
constexpr auto FUNNEL_FETCH = "sub_fetch";
constexpr auto FUNNEL_DECRYPT = "sub_decrypt";
constexpr auto FUNNEL_PARSE = "sub_parse";
constexpr auto FUNNEL_SAVE = "profile_save";
constexpr auto FUNNEL_DECRYPT_FAILED = "decrypt_failed";
constexpr auto FUNNEL_PARSE_FAILED = "parse_failed";
constexpr auto FUNNEL_EMPTY_NODES = "empty_nodes";
constexpr auto FUNNEL_SAVE_FAILED = "save_failed";

// The text's lines, split at a line feed, a carriage return or both.
QList<QStringView> linesOf(const QString& text) {
    // The views point into the caller's text, which must outlive the list. Empty lines are kept,
    // but a final line break adds none: "a\r\nb\n" gives a and b.
    QList<QStringView> lines;
    const QStringView view(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (view[i] == u'\n' || view[i] == u'\r') {
            lines.append(view.mid(start, i - start));
            // Takes the line feed of a pair together with its carriage return, which would
            // otherwise yield an extra empty line.
            if (view[i] == u'\r' && i + 1 < view.size() && view[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < view.size()) {
        lines.append(view.mid(start));
    }
    return lines;
}

ReportOutcome funnelReportOutcome(SubscriptionFunnelSession::Outcome outcome) {
    switch (outcome) {
    case SubscriptionFunnelSession::Outcome::ok:
        return ReportOutcome::ok;
    case SubscriptionFunnelSession::Outcome::fail:
        return ReportOutcome::fail;
    case SubscriptionFunnelSession::Outcome::skip:
        return ReportOutcome::skip;
    }
    return ReportOutcome::fail;
}
}  // namespace

SubscriptionFunnelSession::SubscriptionFunnelSession(ClientReportOutbox& outbox, Clock& clock, SubFunnelTrigger trigger,
                                                     QString flow, QString flowId)
    : _outbox(&outbox), _clock(&clock), _trigger(trigger), _flow(std::move(flow)), _flowId(std::move(flowId)) {}

// Files the first step of each name and ignores later ones for reporting, yet appends each step to
// _steps, also when there is no outbox. A save that succeeds after a failed one is therefore kept
// in the list but not reported.
void SubscriptionFunnelSession::add(Step step) {
    if (_outbox && !_filed.contains(step.step)) {
        _filed.append(step.step);
        Json fields = Json::object();
        fields["trigger"] = std::string(wireName(_trigger));
        // Copied after the trigger, so a detail named "trigger" would replace it.
        for (const auto& [key, value] : step.detail.items()) {
            fields[key] = value;
        }
        ClientReportOptions options;
        options.elapsedMs = step.elapsedMs;
        // A fetch told by its business code files that code's name.
        const std::optional<QString> bizErrCode = subFetchBizErrCode(step.bizCode);
        options.errCode = bizErrCode ? bizErrCode : step.errCode;
        if (step.layer != GwLayer::none) {
            options.layer = step.layer;
        }
        // Not awaited: the caller goes on without learning whether the report was recorded.
        detached(_outbox->record(std::move(fields), _flow, _flowId, funnelReportOutcome(step.outcome), step.step,
                                 std::move(options)));
    }
    _steps.append(std::move(step));
}

// Whole milliseconds on the monotonic clock, with any fraction cut off; 0 when the session has no
// clock.
qint64 SubscriptionFunnelSession::elapsedSince(MonoTime started) const {
    if (!_clock) {
        return 0;
    }
    return std::chrono::duration_cast<Millis>(_clock->monotonic() - started).count();
}

void SubscriptionFunnelSession::fetchOk(qint64 elapsedMs, const QString& source) {
    add(Step{.step = QString::fromLatin1(FUNNEL_FETCH),
             .outcome = Outcome::ok,
             .elapsedMs = elapsedMs,
             .detail = Json{{"src", source.toStdString()}}});
}

// A non-zero business code takes precedence over the exception: with 4001 the layer stays unset
// here and add() derives the error code. With 0 or no code, layer and error code both come from
// the failure.
void SubscriptionFunnelSession::fetchFail(std::exception_ptr failure, std::optional<qint64> bizCode, qint64 elapsedMs,
                                          bool servedFromCache) {
    Step step{.step = QString::fromLatin1(FUNNEL_FETCH), .outcome = Outcome::fail, .bizCode = bizCode, .elapsedMs = elapsedMs};
    if (!subFetchBizErrCode(bizCode)) {
        step.layer = classifyGwLayer(failure);
        step.errCode = gwErrCodeOf(failure);
    }
    // The step still counts as failed when cached content was served; the detail only notes the
    // fallback.
    if (servedFromCache) {
        step.detail["fallback"] = "stale_cache";
    }
    add(std::move(step));
}

void SubscriptionFunnelSession::decryptOk(qint64 elapsedMs) {
    add(Step{.step = QString::fromLatin1(FUNNEL_DECRYPT), .outcome = Outcome::ok, .elapsedMs = elapsedMs});
}

void SubscriptionFunnelSession::decryptFail(qint64 elapsedMs) {
    add(Step{.step = QString::fromLatin1(FUNNEL_DECRYPT),
             .outcome = Outcome::fail,
             .layer = GwLayer::verify,
             .errCode = QString::fromLatin1(FUNNEL_DECRYPT_FAILED),
             .elapsedMs = elapsedMs});
}

// The reason for skipping travels in the error code field.
void SubscriptionFunnelSession::decryptSkipped(const QString& reason) {
    add(Step{.step = QString::fromLatin1(FUNNEL_DECRYPT), .outcome = Outcome::skip, .errCode = reason});
}

void SubscriptionFunnelSession::parsed(const QString& text) { parsed(countClashProxies(text), text.size()); }

// A count of 12 is ok with n 12, a count of 0 fails as empty_nodes with n 0, and no count fails as
// parse_failed with n -1. The "bytes" detail is a QString length when it comes from the overload
// above, so it counts UTF-16 units.
void SubscriptionFunnelSession::parsed(std::optional<int> count, qsizetype chars) {
    Step step{.step = QString::fromLatin1(FUNNEL_PARSE),
              .outcome = count && *count > 0 ? Outcome::ok : Outcome::fail,
              .detail = Json{{"n", count.value_or(-1)}, {"bytes", chars}}};
    if (!count) {
        step.errCode = QString::fromLatin1(FUNNEL_PARSE_FAILED);
    } else if (*count == 0) {
        step.errCode = QString::fromLatin1(FUNNEL_EMPTY_NODES);
    }
    add(std::move(step));
}

// For a parse that gave no text or count to describe: same step and error code as parsed() without
// a count, but no details.
void SubscriptionFunnelSession::parseFailed() {
    add(Step{.step = QString::fromLatin1(FUNNEL_PARSE), .outcome = Outcome::fail, .errCode = QString::fromLatin1(FUNNEL_PARSE_FAILED)});
}

void SubscriptionFunnelSession::saveOk(qint64 elapsedMs) {
    add(Step{.step = QString::fromLatin1(FUNNEL_SAVE), .outcome = Outcome::ok, .elapsedMs = elapsedMs});
}

void SubscriptionFunnelSession::saveFail(qint64 elapsedMs) {
    add(Step{.step = QString::fromLatin1(FUNNEL_SAVE),
             .outcome = Outcome::fail,
             .errCode = QString::fromLatin1(FUNNEL_SAVE_FAILED),
             .elapsedMs = elapsedMs});
}

// A download triggered by a connect attempt joins that attempt's flow, so both report under one
// flow id. If there is no source, or it gives none or an empty id, the session gets the subscribe
// flow and a new id.
std::shared_ptr<SubscriptionFunnelSession> SubscriptionFunnel::begin(SubFunnelTrigger trigger) {
    if (trigger == SubFunnelTrigger::connect && _connectFlowIdSource) {
        if (std::optional<QString> flowId = _connectFlowIdSource(); flowId && !flowId->isEmpty()) {
            return std::make_shared<SubscriptionFunnelSession>(_outbox, _clock, trigger, QString::fromLatin1(FUNNEL_CONNECT_FLOW),
                                                               std::move(*flowId));
        }
    }
    return std::make_shared<SubscriptionFunnelSession>(_outbox, _clock, trigger, QString::fromLatin1(FUNNEL_FLOW),
                                                       _outbox.newFlowId());
}

// None for a missing code or 0, which tells callers to use the gateway error instead. Codes
// without a name of their own keep their number, so 4010 becomes biz_4010.
std::optional<QString> subFetchBizErrCode(std::optional<qint64> bizCode) {
    if (!bizCode || *bizCode == 0) {
        return std::nullopt;
    }
    switch (*bizCode) {
    case 3:
        return QStringLiteral("3_upstream");
    case 4001:
        return QStringLiteral("4001_device_limit");
    case 4002:
        return QStringLiteral("4002_revoked");
    case 4003:
        return QStringLiteral("4003_reauth");
    case 4004:
        return QStringLiteral("4004_no_plan");
    default:
        return QStringLiteral("biz_") + QString::number(*bizCode);
    }
}

// None means no proxy list was recognised: blank text, no proxies key at the start of a line, or a
// plain value after it. A list without items gives 0, and parsed() reports the two differently.
std::optional<int> countClashProxies(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    // Compiled once; white space in the Unicode sense.
    static const QRegularExpression proxiesLine(QStringLiteral("^proxies\\s*:\\s*(.*)$"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    // The dash must be followed by white space or the end of the line, so "---" is not taken for
    // an item.
    static const QRegularExpression itemLine(QStringLiteral("^(\\s*)-(\\s|$)"), QRegularExpression::UseUnicodePropertiesOption);
    bool inBlock = false;
    std::optional<qsizetype> blockIndent;
    int count = 0;
    for (const QStringView line : linesOf(text)) {
        if (!inBlock) {
            const QRegularExpressionMatch start = proxiesLine.match(line);
            if (!start.hasMatch()) {
                continue;
            }
            const QStringView rest = start.capturedView(1).trimmed();
            // An inline list is counted by the opening braces on this line: [{name: a}, {name: b}]
            // gives 2 and [] gives 0.
            if (rest.startsWith(u'[')) {
                return int(rest.count(u'{'));
            }
            // A comment after the key still opens a block; other text there is a value, not a
            // list.
            if (!rest.isEmpty() && !rest.startsWith(u'#')) {
                return std::nullopt;
            }
            inBlock = true;
            continue;
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        // Tested before the end of the block, because YAML lets items stand in the same column as
        // their key.
        if (const QRegularExpressionMatch item = itemLine.match(line); item.hasMatch()) {
            const qsizetype indent = item.capturedLength(1);
            if (!blockIndent) {
                blockIndent = indent;
            }
            // The first item fixes the indentation, and dashes at another depth belong to lists
            // inside a proxy. With items at indent 2 and an alpn entry at 6 between them, two such
            // items count as 2.
            if (indent == *blockIndent) {
                ++count;
            }
            continue;
        }
        // An unindented line that is no item, such as the next top-level key, ends the list.
        if (!line.startsWith(u' ')) {
            break;
        }
    }
    return inBlock ? std::optional(count) : std::nullopt;
}

QCoro::Task<ClashProxyCount> countClashProxiesOnWorker(QByteArray bytes) {
    // The bytes move into the work itself, so the worker does not depend on the caller's buffer.
    // Decoding happens there too, and the length is returned with the count so that the caller
    // need not decode the text again.
    auto work = [bytes = std::move(bytes)]() -> ClashProxyCount {
        const QString text = QString::fromUtf8(bytes);
        return ClashProxyCount{countClashProxies(text), text.size()};
    };
    co_return co_await runOnWorker(std::move(work));
}
