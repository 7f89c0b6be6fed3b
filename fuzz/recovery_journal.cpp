// The stored recovery journal and its episode checkpoints, read back as outside input. Any text
// is either refused with one of the journal's own errors, leaving it as it was, or read; storing
// again an episode of an accepted journal as it is leaves the journal equal. Any JSON value is
// either refused as a checkpoint or restored, and then checkpoints to the same text again.
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_parse.h"
#include "common/secure_random.h"
#include "fuzz_support.h"
#include "telemetry/recovery_journal.h"

namespace {

class HeldText final : public RecoveryJournalStorage {
public:
    std::optional<QString> text;
    std::optional<QString> read() override { return text; }
    void write(const QString& written) override { text = written; }
};

class CountingRandom final : public SecureRandom {
public:
    QByteArray bytes(int count) override { return QByteArray(count, char(++_next)); }

private:
    int _next = 0;
};

std::string rowsText(const RecoveryEpisode& episode) {
    Json rows = Json::array();
    for (const Json& row : episode.events()) {
        rows.push_back(row);
    }
    return rows.dump();
}

template <typename T>
QCoro::Task<void> collectInto(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}

// The journal's operations suspend nowhere: each ends within the call, with its value or error.
template <typename T>
T finished(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    collectInto(std::move(task), value, error);
    if (error) {
        std::rethrow_exception(error);
    }
    FUZZ_CHECK(value.has_value(), "a journal operation did not end within its call");
    return std::move(*value);
}

// Whether `run` ended or failed with one of the recovery errors; anything else is a fault.
template <typename Run>
bool endsCleanly(const Run& run, const std::string& input) {
    try {
        run();
        return true;
    } catch (const RecoveryFormatError&) {
    } catch (const RecoveryArgumentError&) {
    } catch (const RecoveryStateError&) {
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, std::string(error.what()) + " on " + fuzz::shown(input));
    }
    return false;
}

void readAsJournal(const std::string& input) {
    HeldText storage;
    storage.text = QString::fromUtf8(input.data(), qsizetype(input.size()));
    const QString original = *storage.text;
    CountingRandom random;
    RecoveryJournal journal(storage, 100, [] { return true; }, random);
    std::optional<Json> read;
    if (!endsCleanly([&] { read = journal.read(); }, input)) {
        FUZZ_CHECK(storage.text == original, fuzz::shown(input));
        return;
    }
    if (!read || !(*read)["owner"].is_string()) {
        return;
    }
    const QString owner = QString::fromStdString((*read)["owner"].get<std::string>());
    for (const Json& entry : (*read)["episodes"]) {
        if (!entry.contains("checkpoint")) {
            continue;
        }
        const RecoveryEpisode episode = RecoveryEpisode::restore(entry["checkpoint"]);
        // Only a checkpoint stored as this client writes it is the same snapshot.
        if (episode.checkpoint().dump() != entry["checkpoint"].dump()) {
            continue;
        }
        const std::string before = journal.read()->dump();
        auto writer = finished(journal.writer(owner, [] { return true; }));
        FUZZ_CHECK(writer != nullptr, fuzz::shown(input));
        endsCleanly([&] { finished(writer->checkpoint(episode)); }, input);
        FUZZ_CHECK(journal.read()->dump() == before, fuzz::shown(input));
        FUZZ_CHECK(rowsText(episode) == entry["rows"].dump(), fuzz::shown(input));
    }
}

void readAsCheckpoint(const std::string& input) {
    const Json value = parseJson(input);
    if (value.is_discarded()) {
        return;
    }
    try {
        const RecoveryEpisode episode = RecoveryEpisode::restore(value);
        const std::string checkpoint = episode.checkpoint().dump();
        const RecoveryEpisode again = RecoveryEpisode::restore(Json::parse(checkpoint));
        FUZZ_CHECK(again.checkpoint().dump() == checkpoint, checkpoint);
        FUZZ_CHECK(rowsText(again) == rowsText(episode), checkpoint);
        FUZZ_CHECK(again.finished() == episode.finished(), checkpoint);
    } catch (const RecoveryFormatError&) {
        // refused, as a checkpoint may be
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::textOf(data, size));
    readAsJournal(input);
    readAsCheckpoint(input);
    return 0;
}
