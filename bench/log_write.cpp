// Logging a line through CommonPrint with the file sink (writer thread and cut-back at
// 8,388,608 included), 1,000 lines and a flush per iteration, against the least code that does
// the same for each line: read the clock, format the time to the microsecond (the local date and
// time once per second, as a logger of many lines a second must), build the file line and the
// log entry, hand the bytes to a writer thread that fwrites them through a buffer large enough
// for a batch (cutting the file at the same size), and keep the entry in a list of the last
// 1,000.
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/app_path.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "common/log_entry.h"
#include "common/print.h"
#include "platform/fake/fake_folders.h"
#include "support/bench_main.h"

namespace {

// Lines per iteration, the size at which both sides cut their file, and the entries kept.
constexpr int LINES = 1000;
constexpr qint64 CUT_SIZE = CommonPrint::MAX_FILE_SIZE;
constexpr std::size_t KEPT_ENTRIES = 1000;

const QString& message() {
    static const QString text = QStringLiteral("[GW] request /api/v1/user/info finished status=200 took=184ms attempt=1");
    return text;
}

// A writer thread over stdio: lines are queued under a lock and written in batches.
class StdioWriter {
public:
    explicit StdioWriter(const QByteArray& path) : _path(path), _file(open(path)), _thread([this] { run(); }) {}
    ~StdioWriter() {
        {
            std::scoped_lock lock(_mutex);
            _stopping = true;
        }
        _wake.notify_one();
        _thread.join();
        std::fclose(_file);
    }
    void write(QByteArray line) {
        {
            std::scoped_lock lock(_mutex);
            _queue.push_back(std::move(line));
            ++_queued;
        }
        _wake.notify_one();
    }
    void flush() {
        std::unique_lock lock(_mutex);
        _idle.wait(lock, [&] { return _done >= _queued; });
    }

private:
    // Buffered for a whole batch, so that a batch reaches the file in one call.
    static constexpr std::size_t BUFFER_BYTES = 1 << 20;

    FILE* open(const QByteArray& path) {
        FILE* file = std::fopen(path.constData(), "a");
        std::setvbuf(file, _buffer.data(), _IOFBF, _buffer.size());
        return file;
    }

    void run() {
        std::vector<QByteArray> batch;
        for (;;) {
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [&] { return _stopping || !_queue.empty(); });
                if (_queue.empty()) {
                    return;
                }
                batch.swap(_queue);
            }
            for (const QByteArray& line : batch) {
                std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), _file);
                _size += line.size();
                if (_size >= CUT_SIZE) {
                    std::fclose(_file);
                    _file = std::fopen(_path.constData(), "w");
                    std::setvbuf(_file, _buffer.data(), _IOFBF, _buffer.size());
                    _size = 0;
                }
            }
            std::fflush(_file);
            {
                std::scoped_lock lock(_mutex);
                _done += batch.size();
            }
            _idle.notify_all();
            batch.clear();
        }
    }

    QByteArray _path;
    std::vector<char> _buffer = std::vector<char>(BUFFER_BYTES);
    FILE* _file;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _idle;
    std::vector<QByteArray> _queue;
    std::size_t _queued = 0;
    std::size_t _done = 0;
    bool _stopping = false;
    qint64 _size = 0;
    std::thread _thread;
};

void stdioLines(benchmark::State& state) {
    QTemporaryDir root;
    StdioWriter writer(QFile::encodeName(root.filePath(QStringLiteral("baseline.log"))));
    SystemClock system;
    Clock& clock = system;
    std::deque<Log> entries;
    const QString line = QStringLiteral("[APP] ") + message();
    std::time_t second = -1;
    char time[32];
    std::size_t length = 0;
    QString entryTime;
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i) {
            const qint64 micros = clock.now().time_since_epoch().count();
            if (const std::time_t seconds = micros / 1'000'000; seconds != second) {
                second = seconds;
                std::tm local{};
                localtime_r(&seconds, &local);
                length = std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
                entryTime = QString::fromLatin1(time, static_cast<qsizetype>(length)).replace(u'T', u' ');
            }
            // ".123456": the microseconds, six digits.
            time[length] = '.';
            for (qint64 fraction = micros % 1'000'000, digit = 6; digit > 0; fraction /= 10, --digit) {
                time[length + std::size_t(digit)] = char('0' + fraction % 10);
            }
            // The file line in one text, turned into bytes once.
            QString fileLine;
            fileLine.reserve(qsizetype(length) + 9 + line.size());
            fileLine.append(QLatin1String(time, qsizetype(length) + 7)).append(u' ').append(line).append(u'\n');
            writer.write(fileLine.toUtf8());
            entries.push_back(Log{LogLevel::info, line, entryTime});
            if (entries.size() > KEPT_ENTRIES) {
                entries.pop_front();
            }
        }
        writer.flush();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

void commonPrintLines(benchmark::State& state) {
    QTemporaryDir root;
    FakeFolders folders(root.path());
    AppPath paths(folders, [] { return QStringLiteral("id"); });
    SystemClock clock;
    StandInControllerView controller;
    controller.setAttached(true);
    CommonPrint print(clock, [&paths] { return paths.logsDirPath(); }, controller, [](const QString&, LogLevel) {});
    print.initFile();
    for (auto _ : state) {
        for (int i = 0; i < LINES; ++i) {
            print.log(message());
        }
        print.flush();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

BENCHMARK(stdioLines)->Name("log_write/baseline")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(commonPrintLines)->Name("log_write/common_print")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN()
