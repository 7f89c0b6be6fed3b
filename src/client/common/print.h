#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/log_sink.h"
#include "common/log_entry.h"
#include "common/log_level.h"

class ControllerView;
class LogFileWriter;

// The client's one logger. Each line, "[APP] " and the text, goes to the console, to the
// day's file "logs/app-<date>.log" of the support folder (unless the core logged it), and as
// a Log entry to the log list; entries wait, at most 500, until the controller has attached.
// A line is always one line: control characters, line breaks and direction overrides in the
// text are written as visible escapes (logEscaped), so no quoted name can forge a line.
// The file is written by a thread of its own, cut back once its size counter reaches 8 MiB,
// and given up for the rest of the process after a failed write. Logging never fails.
//
// Lives on the loop thread; log() may be called from any thread (it is then queued there).
class CommonPrint : public QObject, public LogSink {
    Q_OBJECT

public:
    // Where console lines go, with their level; standard output unless a test or benchmark
    // says otherwise.
    using Console = std::function<void(const QString& line, LogLevel level)>;
    // The folder of the day's files (AppPath::logsDirPath), asked when the file opens.
    using LogsFolder = std::function<QString()>;

    // Most entries that wait for the attach; the oldest are dropped beyond it.
    static constexpr qsizetype MAX_PENDING = 500;
    // Size counter value at which the day's file is cut back.
    static constexpr qint64 MAX_FILE_SIZE = 8 * 1024 * 1024;

    CommonPrint(Clock& clock, LogsFolder logsFolder, ControllerView& controller, Console console = {});
    // Writes what is pending to the file first.
    ~CommonPrint() override;

    void log(const QString& text, LogLevel logLevel = LogLevel::info) override;
    void logFromCore(const QString& text, LogLevel logLevel) override;
    // Opens the day's file and deletes log files older than 7 whole days; once per process.
    void initFile();
    // Blocks until every line logged so far has reached the file (before exit, and in tests).
    void flush();

    // The day's file while file logging is on; none before initFile and after a failed write.
    std::optional<QString> filePath() const { return _filePath; }
    // The size counter: the file's length at opening plus each file line's UTF-16 length + 1.
    qint64 sizeCounter() const { return _sizeCounter; }

private:
    void write(const QString& text, LogLevel logLevel, bool toFile);
    void writeFile(const QString& time, const QString& line);
    void rotateIfNeeded();
    void writeLine(const QString& fileLine);
    void onWriterFailure(quint64 sink, int failure, const QString& error);
    // The time text of `time`; the local date and time of a second is worked out once.
    QString timeText(WallTime time);

    Clock& _clock;
    LogsFolder _logsFolder;
    ControllerView& _controller;
    Console _console;
    QList<Log> _pending;
    std::unique_ptr<LogFileWriter> _writer;
    quint64 _sink = 0;  // 0: no sink
    std::optional<QString> _filePath;
    qint64 _sizeCounter = 0;
    bool _fileStarted = false;
    qint64 _cachedSecond = -1;
    QString _cachedSecondText;  // "2025-03-04T05:06:07"
    QString _cachedEntryTime;   // "2025-03-04 05:06:07", the log entries' form
};

// `text` fit for one log line: line breaks as "\n", "\r" and "\t"; other control characters,
// line and paragraph separators and the marks, embeddings, overrides and isolates of text
// direction as "\xHH" or "\uHHHH". Everything else, backslashes too, stays as it is.
QString logEscaped(const QString& text);
// A name from outside (a node, group or route) as a log line quotes it: in double quotes, with
// backslashes and double quotes behind a backslash, line breaks as "\n", "\r" and "\t", and the
// other characters logEscaped escapes as "\uHHHH"; so a name can neither close its quotes nor
// forge fields or lines.
QString logQuoted(const QString& text);
// A URL fit for a log line: without query and user information.
QString printable(const QUrl& url);
// A secret in a log line: a fixed mask that tells nothing of the value, not even its length.
QString secret(QStringView text);
