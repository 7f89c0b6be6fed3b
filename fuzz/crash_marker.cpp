// Crash and session marker files, read at the next start: any bytes are refused or read as a
// marker whose texts are well-formed, whose session id and time are valid and whose module is
// within its limit; reading never throws. A runtime marker written from texts taken from the
// input reads back to the same cleaned texts.
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "telemetry/analytics.h"
#include "telemetry/native_crash_marker_reporter.h"

namespace {

bool wellFormed(const QString& text) { return text.isValidUtf16() && fuzz::isWellFormedUtf8(text.toStdString()); }

void checkRead(const QString& text) {
    const std::optional<NativeCrashMarker> marker = NativeCrashMarker::tryParse(text);
    if (!marker) {
        return;
    }
    static const QRegularExpression session(QRegularExpression::anchoredPattern(QStringLiteral(R"(\d{10,20}_\d{1,10})")));
    const std::string shown = fuzz::shown(text.toStdString());
    FUZZ_CHECK(session.match(marker->sessionId).hasMatch(), shown);
    FUZZ_CHECK(marker->occurredAtMs > 0, shown);
    FUZZ_CHECK(marker->nativeModule.size() <= 128, shown);
    FUZZ_CHECK(marker->telemetryEnvironment == normalizeTelemetryEnvironment(marker->telemetryEnvironment), shown);
    FUZZ_CHECK(!marker->exceptionName().isEmpty(), shown);
    // Values read from a line hold no line break; the decoded texts may.
    for (const QString* field : {&marker->appVersion, &marker->exceptionCode, &marker->nativeModule, &marker->nativeModuleOffset,
                                 &marker->zarnKind}) {
        FUZZ_CHECK(wellFormed(*field), shown);
        FUZZ_CHECK(!field->contains(u'\n'), shown);
    }
    for (const QString* field : {&marker->errorType, &marker->reason, &marker->stack}) {
        FUZZ_CHECK(wellFormed(*field), shown);
    }
}

// The input cut in three gives a runtime marker's error type, reason and stack.
void checkRoundTrip(std::string_view data) {
    const std::vector<std::string_view> parts = fuzz::chunksOf(data, 7);
    QString texts[3];
    for (std::size_t i = 0; i < parts.size(); ++i) {
        texts[i % 3] += QString::fromUtf8(parts[i].data(), qsizetype(parts[i].size()));
    }
    const QByteArray written = NativeCrashMarker::runtimeText(QStringLiteral("1735689600000_4242"), 1735689600123,
                                                              QStringLiteral("1.4.2+2082"), QStringLiteral("uncaught_async"),
                                                              true, texts[0], texts[1], texts[2]);
    const std::optional<NativeCrashMarker> read = NativeCrashMarker::tryParse(QString::fromUtf8(written));
    const std::string shown = fuzz::shown(written.toStdString());
    FUZZ_CHECK(read.has_value(), shown);
    FUZZ_CHECK(read->sessionId == QLatin1String("1735689600000_4242") && read->occurredAtMs == 1735689600123, shown);
    FUZZ_CHECK(read->zarnKind == QLatin1String("uncaught_async") && read->fatal, shown);
    FUZZ_CHECK(read->telemetryEnvironment == QLatin1String("production"), shown);
    FUZZ_CHECK(read->errorType == Analytics::sanitizeCrashText(texts[0], 128), shown);
    FUZZ_CHECK(read->reason == Analytics::sanitizeCrashText(texts[1], 512), shown);
    FUZZ_CHECK(read->stack == Analytics::sanitizeCrashText(texts[2], 1024), shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::textOf(data, size);
    // As the reader takes a file: strict UTF-8, or nothing.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError()) {
        checkRead(text);
    }
    checkRoundTrip(bytes);
    return 0;
}
