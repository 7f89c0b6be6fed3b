// Cost of the texts: a getter read with the catalogue installed and its memo warm, and a count
// message, each against a read of a bare QHash<QString, QString> of the same keys in the same
// run (a getter should stay within about twice that: one comparison and one map lookup); and
// the first build of the English catalogue against parsing its JSON alone. The Russian catalogue
// takes the same two measures: a count message whose rule has four categories, and its first
// build.
#include <nlohmann/json.hpp>

#include <QtCore/QHash>

#include "l10n/app_localizations.h"
#include "l10n/intl/message_lookup.h"
#include "l10n/intl/messages_all.h"
#include "support/bench_main.h"

namespace {

// Reads per iteration, so that the loop's own cost stays small beside them: the bare reads and
// the getters take eight keys in turn, the count messages six.
constexpr int READS = 1008;

const QString KEYS[] = {QStringLiteral("exit"), QStringLiteral("connect"), QStringLiteral("settings"),
                        QStringLiteral("cancel"), QStringLiteral("connecting"), QStringLiteral("dashboard"),
                        QStringLiteral("tip"), QStringLiteral("confirm")};

void bareHashRead(benchmark::State& state) {
    const auto english = MessageLookup::parse(QStringLiteral("en"), *ResourceCatalogues().read(QStringLiteral("en")));
    QHash<QString, QString> texts;
    for (const MessageEntry& entry : english->entries()) {
        texts.insert(entry.key, entry.text);
    }
    for (auto _ : state) {
        for (int i = 0; i < READS; ++i) {
            benchmark::DoNotOptimize(texts.value(KEYS[i % 8]));
        }
    }
}

void getterRead(benchmark::State& state) {
    AppLocalizations texts;
    texts.load(QStringLiteral("en"));
    texts.exit();
    for (auto _ : state) {
        for (int i = 0; i < READS / 8; ++i) {
            benchmark::DoNotOptimize(texts.exit());
            benchmark::DoNotOptimize(texts.connect_());
            benchmark::DoNotOptimize(texts.settings());
            benchmark::DoNotOptimize(texts.cancel());
            benchmark::DoNotOptimize(texts.connecting());
            benchmark::DoNotOptimize(texts.proxies());
            benchmark::DoNotOptimize(texts.tip());
            benchmark::DoNotOptimize(texts.confirm());
        }
    }
}

// Every count message of the catalogue in turn, each with the counts of the rounds.
void readCountMessages(benchmark::State& state, const QString& locale) {
    AppLocalizations texts;
    texts.load(locale);
    texts.minutesAgo(1);
    for (auto _ : state) {
        for (qint64 round = 0; round < READS / 6; ++round) {
            benchmark::DoNotOptimize(texts.minutesAgo(round));
            benchmark::DoNotOptimize(texts.hoursAgo(round));
            benchmark::DoNotOptimize(texts.daysAgo(round));
            benchmark::DoNotOptimize(texts.monthsAgo(round));
            benchmark::DoNotOptimize(texts.yearsAgo(round));
            benchmark::DoNotOptimize(texts.guestVipTransferGuestDays(round));
        }
    }
}

void pluralCall(benchmark::State& state) { readCountMessages(state, QStringLiteral("en")); }

// The rounds' counts walk through all four Russian categories (one, few, many and the exact 1).
void russianPluralCall(benchmark::State& state) { readCountMessages(state, QStringLiteral("ru")); }

void parseEnglishJson(benchmark::State& state) {
    const QByteArray bytes = *ResourceCatalogues().read(QStringLiteral("en"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd()));
    }
}

void firstBuild(benchmark::State& state) {
    for (auto _ : state) {
        AppLocalizations texts;
        texts.load(QStringLiteral("en"));
        benchmark::DoNotOptimize(texts.exit());
    }
}

void firstRussianBuild(benchmark::State& state) {
    for (auto _ : state) {
        AppLocalizations texts;
        texts.load(QStringLiteral("ru"));
        benchmark::DoNotOptimize(texts.exit());
    }
}

BENCHMARK(bareHashRead)->Name("l10n_lookup/baseline_bare_hash");
BENCHMARK(getterRead)->Name("l10n_lookup/getter");
BENCHMARK(pluralCall)->Name("l10n_lookup/plural");
BENCHMARK(russianPluralCall)->Name("l10n_lookup/plural_ru");
BENCHMARK(parseEnglishJson)->Name("l10n_build/baseline_parse_json");
BENCHMARK(firstBuild)->Name("l10n_build/first_build");
BENCHMARK(firstRussianBuild)->Name("l10n_build/first_build_ru");

}  // namespace

VEMRA_BENCH_MAIN()
