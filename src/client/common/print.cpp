/*
 * A line is moved to the logger's own thread, escaped, given its time, then sent to the console,
 * the file writer and the controller's log list. The sink number, file path, size counter, waiting
 * entries and time cache are touched on that thread only, so they need no lock. File bytes go to
 * LogFileWriter, whose failures come back as queued calls. File logging begins with initFile;
 * until then lines reach only the console and the list.
 */
#include "common/print.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringBuilder>
#include <QtCore/QThread>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/controller_view.h"
#include "common/log_file_writer.h"
#include "common/record_time.h"

namespace {

// Every line of the client starts with it.
constexpr auto LINE_PREFIX = "[APP] ";
// Log files whose age in whole days exceeds this are deleted when the logger starts.
constexpr qint64 MAX_AGE_DAYS = 7;
// Log entries carry the local time to the second: "2025-03-04 05:06:07".
constexpr qsizetype LOG_TIME_LENGTH = 19;
// What a secret becomes in a log line.
constexpr auto SECRET_MASK = "XXXXXXXX";

void printToStandardOutput(const QString& line, LogLevel /*level*/) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

CommonPrint::CommonPrint(Clock& clock, LogsFolder logsFolder, ControllerView& controller, Console console)
    : _clock(clock), _logsFolder(std::move(logsFolder)), _controller(controller), _console(console ? std::move(console) : printToStandardOutput) {
    // The handler is called on the writer thread, so it only posts the failure. onWriterFailure
    // then runs on the logger's thread, where the sink and counter may be changed.
    _writer = std::make_unique<LogFileWriter>([this](quint64 sink, LogFileWriter::Failure failure, const QString& error) {
        QMetaObject::invokeMethod(
            this, [this, sink, failure, error] { onWriterFailure(sink, static_cast<int>(failure), error); },
            Qt::QueuedConnection);
    });
}

// Destroying the writer joins its thread, so the last failure handler has run while the members
// and the QObject it posts to still exist.
CommonPrint::~CommonPrint() { _writer.reset(); }

void CommonPrint::log(const QString& text, LogLevel logLevel) { write(text, logLevel, true); }

// The core keeps its own log, so its lines stay out of the file.
void CommonPrint::logFromCore(const QString& text, LogLevel logLevel) { write(text, logLevel, false); }

void CommonPrint::write(const QString& text, LogLevel logLevel, bool toFile) {
    // The text is captured by value because the caller may be gone when the queued call runs. The
    // time is read in that later call, not here.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text, logLevel, toFile] { write(text, logLevel, toFile); },
                                  Qt::QueuedConnection);
        return;
    }
    const QString line = QLatin1String(LINE_PREFIX) + logEscaped(text);
    // Must come before the entry is built below, since timeText also refreshes _cachedEntryTime.
    const QString time = timeText(_clock.now());
    _console(line, logLevel);
    if (toFile) {
        writeFile(time, line);
    }
    // As Log::app makes it, with the time text this logger already holds.
    Log entry{logLevel, line, _cachedEntryTime};
    if (!_controller.isAttach()) {
        _pending.append(std::move(entry));
        if (_pending.size() > MAX_PENDING) {
            _pending.removeFirst();
        }
        return;
    }
    if (!_pending.isEmpty()) {
        // The waiting entries go out before the new one, which keeps the list in order. The member
        // is emptied before the call, so a line logged from within appendLogs does not send them
        // again.
        const QList<Log> pending = std::exchange(_pending, {});
        _controller.appendLogs(pending);
    }
    _controller.addLog(entry);
}

void CommonPrint::initFile() {
    if (_fileStarted) {
        return;
    }
    // Set before the work, so a folder that could not be made is not tried again by a second call.
    _fileStarted = true;
    const QString folder = _logsFolder();
    if (!QDir().mkpath(folder)) {
        return;
    }
    const WallTime now = _clock.now();
    const qint64 nowMs = std::chrono::duration_cast<Millis>(now.time_since_epoch()).count();
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (entries.hasNext()) {
        const QFileInfo file(entries.next());
        const qint64 modifiedMs = file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
        // The division drops the part of a day: a file aged 7 days and 23 hours counts as 7 and
        // stays, one aged 8 days goes.
        if ((nowMs - modifiedMs) / (24LL * 3600 * 1000) > MAX_AGE_DAYS) {
            QFile::remove(file.filePath());  // a file that will not go is left alone
        }
    }
    // The first ten characters are the date. The name is fixed here, so a session that runs past
    // midnight keeps writing to the same file.
    const QString path = QDir(folder).filePath(QStringLiteral("app-") + isoLocalText(now).left(10) + QStringLiteral(".log"));
    _filePath = path;
    // A file begun earlier the same day is continued, so the counter starts at its present size; a
    // missing file gives 0.
    _sizeCounter = QFileInfo(path).size();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, LogFileWriter::FILE_MODE);
    if (fd < 0) {
        return;
    }
    _sink = _writer->attach(fd);
    writeLine(QStringLiteral("==== session ") + isoLocalText(now) + QStringLiteral(" ===="));
}

void CommonPrint::flush() { _writer->flush(); }

void CommonPrint::writeFile(const QString& time, const QString& line) {
    if (_sink != 0) {
        // The line and its line feed in one text, turned into bytes once.
        _writer->write(_sink, QString(time % u' ' % line % u'\n').toUtf8());
    }
    // Counts UTF-16 units, not bytes: a time of 23 characters and a line of 20 add 45, with the
    // space and the line feed.
    _sizeCounter += time.size() + 1 + line.size() + 1;
    rotateIfNeeded();
}

void CommonPrint::rotateIfNeeded() {
    if (!_filePath || _sizeCounter < MAX_FILE_SIZE) {
        return;
    }
    const QString marker = QStringLiteral("==== rotated ") + isoLocalText(_clock.now()) + QStringLiteral(" (超 ") +
                           QString::number(MAX_FILE_SIZE / (1024 * 1024)) + QStringLiteral("MB 已截断) ====");
    // Lines queued before this carry the old sink number and are written before the cut, and later
    // ones use the new number. The restart is only queued, so an open that fails is reported
    // afterwards through onWriterFailure.
    _sink = _writer->restart(*_filePath, marker.toUtf8() + '\n');
    _sizeCounter = 0;
}

void CommonPrint::writeLine(const QString& fileLine) {
    if (_sink != 0) {
        _writer->write(_sink, fileLine.toUtf8() + '\n');
    }
}

QString CommonPrint::timeText(WallTime time) {
    const qint64 micros = time.time_since_epoch().count();
    // Rounds down for times before 1970 as well: -1 microsecond belongs to second -1 with a
    // fraction of 999999, where plain division would give second 0 and a negative fraction.
    const qint64 second = micros >= 0 ? micros / 1'000'000 : (micros - 999'999) / 1'000'000;
    if (second != _cachedSecond) {
        _cachedSecond = second;
        _cachedSecondText = isoLocalText(WallTime{Micros{second * 1'000'000}}).left(LOG_TIME_LENGTH);
        _cachedEntryTime = QString(_cachedSecondText).replace(u'T', u' ');
    }
    // Milliseconds always, microseconds only when there are any: "…:07.089" or "…:07.089123".
    const qint64 fraction = micros - second * 1'000'000;
    const bool withMicros = fraction % 1000 != 0;
    // The length is worked out first because the characters are written straight into the buffer:
    // 19 for the second, the point, then 3 or 6 digits.
    QString text(_cachedSecondText.size() + 1 + (withMicros ? 6 : 3), Qt::Uninitialized);
    QChar* out = std::copy(_cachedSecondText.cbegin(), _cachedSecondText.cend(), text.data());
    *out++ = u'.';
    // Takes the digits from the highest down: a fraction of 89000 stops after milliseconds as
    // "089", while 89123 runs on to "089123".
    for (qint64 unit = 100'000; unit >= (withMicros ? 1 : 1000); unit /= 10) {
        *out++ = QChar(u'0' + static_cast<char16_t>(fraction / unit % 10));
    }
    return text;
}

void CommonPrint::onWriterFailure(quint64 sink, int failure, const QString& error) {
    if (static_cast<LogFileWriter::Failure>(failure) == LogFileWriter::Failure::reopen) {
        // The cut could not open the file again: no sink, but the path and a full counter stay,
        // so the next line tries the cut again.
        if (sink == _sink) {
            _sink = 0;
            _sizeCounter = std::max(_sizeCounter, MAX_FILE_SIZE);
        }
        return;
    }
    // Goes straight to the console, since log() would send this line to the file as well.
    _console(QStringLiteral("[APP] 日志落盘失败, 后续只输出到控制台: ") + error, LogLevel::warning);
    // A late report about a sink that a cut has already replaced leaves the new sink in use. For
    // the current one, clearing the path also ends the cuts, so the file is not opened again.
    if (sink == _sink) {
        _sink = 0;
        _filePath.reset();
    }
}

namespace {

// True for what would break a line or turn the text's direction when written as it is.
bool needsEscape(char16_t c) {
    // Tests single UTF-16 units. Surrogates lie outside these ranges, so characters beyond U+FFFF
    // pass unchanged.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString logEscaped(const QString& text) {
    const auto first = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); });
    if (first == text.cend()) {
        return text;  // the common case, copied by reference count only
    }
    QString out;
    out.reserve(text.size() + 8);
    // The part before the first hit needs no second test and is copied in one piece.
    out.append(QStringView(text.cbegin(), first));
    for (auto it = first; it != text.cend(); ++it) {
        const char16_t c = it->unicode();
        if (!needsEscape(c)) {
            out.append(*it);
        } else if (c == u'\n') {
            out.append(u"\\n");
        } else if (c == u'\r') {
            out.append(u"\\r");
        } else if (c == u'\t') {
            out.append(u"\\t");
        } else if (c <= 0xff) {
            out.append(u"\\x").append(QString::number(c, 16).rightJustified(2, u'0'));
        } else {
            out.append(u"\\u").append(QString::number(c, 16).rightJustified(4, u'0'));
        }
    }
    return out;
}

QString logQuoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Escaping the backslash keeps two names apart: a real line feed gives \n, while a
        // backslash followed by the letter n gives \\n.
        if (u == u'"' || u == u'\\') {
            out.append(u'\\').append(c);
        } else if (!needsEscape(u)) {
            out.append(c);
        } else if (u == u'\n') {
            out.append(u"\\n");
        } else if (u == u'\r') {
            out.append(u"\\r");
        } else if (u == u'\t') {
            out.append(u"\\t");
        } else {
            out.append(u"\\u").append(QString::number(u, 16).rightJustified(4, u'0'));
        }
    }
    out.append(u'"');
    return out;
}

QString printable(const QUrl& url) {
    // Full encoding writes non-ASCII characters as percent escapes, so the result is plain ASCII.
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
}

QString secret(QStringView /*text*/) { return QString::fromLatin1(SECRET_MASK); }
