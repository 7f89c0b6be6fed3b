// The local database's hot queries and writes, each against the same SQL run directly through
// SQLiteCpp on a worker thread of its own, with the loop waiting for the result as it waits for
// the database's worker, and with the same records built or encoded (texts, JSON columns,
// dates): what the database layer adds on top of that work.
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <variant>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "database/converters.h"
#include "database/database.h"
#include "support/bench_main.h"

namespace {

// Sizes the issue sets for these paths.
constexpr int PROFILE_COUNT = 10'000;
// Links with i % 5 == 0 are global, so 1,000 of these are global and 4,000 belong to PROFILE.
constexpr int LINK_COUNT = 5'000;
// Ids from makeProfiles start at 1'000'000'000'000, so this one matches none of them; it ties the
// added links to the rules query.
constexpr qint64 PROFILE = 7;

// readProfiles picks the columns of this SELECT * by position, so it depends on the column order
// of the table.
constexpr auto PROFILES_SQL = R"(SELECT * FROM "profiles" ORDER BY "order" ASC NULLS LAST, "id" ASC;)";
// ?1 appears twice but is bound once. The CASE gives 1 for a global link and NULL for a profile's
// own; SQLite ranks NULL lowest, so DESC puts the global links first, and each part then runs from
// the highest order text down. With the fixture's links that is a4995, a4990 and so on to a0000,
// then a4999, a4998. The fixture has no disabled links, so the NOT IN drops nothing there.
constexpr auto ADDED_RULES_SQL =
    R"(SELECT "rules"."id" AS "rules.id", "rules"."value" AS "rules.value", "profile_rule_mapping"."order" AS "link.order" )"
    R"(FROM "rules" INNER JOIN "profile_rule_mapping" ON "profile_rule_mapping"."rule_id" = "rules"."id" )"
    R"(WHERE ("profile_rule_mapping"."profile_id" IS NULL OR ("profile_rule_mapping"."profile_id" = ?1 AND )"
    R"("profile_rule_mapping"."scene" = 'added')) AND "profile_rule_mapping"."rule_id" NOT IN )"
    R"((SELECT "rule_id" FROM "profile_rule_mapping" WHERE "profile_id" = ?1 AND "scene" = 'disabled') )"
    R"(ORDER BY CASE WHEN "profile_rule_mapping"."profile_id" IS NULL THEN 1 END DESC, "profile_rule_mapping"."order" DESC;)";

// Shared between wait and the coroutine that fills it. The optional lets T go without a default
// constructor.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Both parameters are taken by value, so they live in the coroutine's frame across the suspension.
// Every exception is caught here because the Task this returns is dropped by wait, and nobody
// would see one that escaped.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last on both paths, so a loop that sees it finds either a value or an error.
    outcome->done = true;
}

// Runs the event loop until `task` ends; its value or its exception.
template <typename T>
T wait(QCoro::Task<T> task) {
    // Held by this function and by the coroutine's frame, so neither depends on the other's
    // lifetime.
    auto outcome = std::make_shared<Outcome<T>>();
    // A QCoro task starts at once and runs on after its Task object is dropped. If it ends without
    // suspending, done is already true and the loop below is skipped.
    collect(std::move(task), outcome);
    while (!outcome->done) {
        // Sleeps until an event arrives instead of spinning, so the task's completion has to reach
        // this thread through its event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Checked before the value is read, as the optional is empty after a failure.
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return *std::move(outcome->value);
}

// Outcome cannot hold an optional of void, so a void task is given the value 0. An exception
// passes through the co_await unchanged.
QCoro::Task<int> asValue(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return 0;
}

// Preferred over the template for a void task, being a plain function. The inner call passes a
// Task<int>, which only the template accepts, so this does not call itself.
void wait(QCoro::Task<void> task) { wait(asValue(std::move(task))); }

std::vector<Profile> makeProfiles() {
    std::vector<Profile> out;
    out.reserve(PROFILE_COUNT);
    for (int i = 0; i < PROFILE_COUNT; ++i) {
        Profile p;
        p.id = 1'000'000'000'000LL + i;
        p.label = QStringLiteral("Profile %1").arg(i);
        p.url = QStringLiteral("https://subscription.invalid/%1").arg(i);
        // Whole seconds, the precision the column keeps, so a stored date reads back equal.
        p.lastUpdateDate = WallTime{std::chrono::seconds{1'741'064'767 + i}};
        p.autoUpdateDuration = std::chrono::hours{24};
        // The 64-bit literal is needed: 1LL << 40 is 1,099,511,627,776, beyond the range of int.
        p.subscriptionInfo = SubscriptionInfo{i, 2LL * i, 1LL << 40, 1'800'000'000};
        p.selectedMap = {{QStringLiteral("Proxy"), QStringLiteral("node %1").arg(i % 50)}};
        p.unfoldSet = {QStringLiteral("Proxy")};
        out.push_back(std::move(p));
    }
    return out;
}

// One file for every benchmark: profiles, and rules with global and added links.
struct Fixture {
    // Declared before the database, so it is destroyed after it: the database is gone before the
    // directory and its file are removed.
    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    // Filled before the constructor's body runs, which stores these records. The write benchmarks
    // pass the same vector again.
    std::vector<Profile> profiles = makeProfiles();

    Fixture() {
        const QString path = dir.filePath(QStringLiteral("database.sqlite"));
        database = std::make_unique<Database>([path] { return path; });
        wait(database->profilesDao().setAll(profiles));
        std::vector<Rule> rules;
        std::vector<ProfileRuleLink> links;
        for (int i = 0; i < LINK_COUNT; ++i) {
            // Rule ids run from 1 to 5,000 and each link below names the rule of its own round.
            // The order is left empty here because the query takes it from the link.
            rules.push_back(Rule{i + 1, QStringLiteral("DOMAIN-SUFFIX,site%1.example,DIRECT").arg(i), std::nullopt});
            const bool global = i % 5 == 0;
            // A global link has neither profile nor scene. The order is padded to four digits (7
            // becomes a0007) so that comparing texts gives the numeric order; 4,999 is the largest
            // number and still fits.
            links.push_back(ProfileRuleLink{global ? std::nullopt : std::optional<qint64>(PROFILE), i + 1,
                                            global ? std::nullopt : std::optional<RuleScene>(RuleScene::added),
                                            QStringLiteral("a%1").arg(i, 4, 10, QChar(u'0'))});
        }
        wait(database->restore({}, {}, rules, links));
    }

    std::string path() const { return dir.filePath(QStringLiteral("database.sqlite")).toStdString(); }
};

// Built on the first call and then shared, so what one benchmark writes is what the next one
// reads.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The baselines' worker: one thread, like the database's.
QThreadPool& worker() {
    // The static is a pointer that is not deleted, so no pool destructor runs at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        // A negative timeout keeps the idle thread alive, so iterations do not pay for starting a
        // new one.
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Runs `work` on the worker; the loop turns until it has ended, and its value is taken out of
// the future, as the database's worker hands its own back (awaiting the future itself would copy
// the value).
template <typename F>
auto onWorker(F work) -> decltype(work()) {
    // The work may capture locals by reference, since this function does not return before the
    // work has ended. Its result must not be void, or there would be nothing to take from the
    // future.
    QFuture<decltype(work())> future = QtConcurrent::run(&worker(), std::move(work));
    // The QFuture<void> shares the state of the typed future but carries no result, so it reports
    // only the end. It is passed as a parameter so that the coroutine's frame holds its own copy.
    wait([](QFuture<void> finished) -> QCoro::Task<void> { co_await finished; }(QFuture<void>(future)));
    return future.takeResult();
}

// SQL NULL becomes nullopt, while an empty text stays a present, empty string. The byte count is
// passed so that a text is not cut at an embedded zero byte.
std::optional<QString> optText(SQLite::Statement& query, int column) {
    const SQLite::Column value = query.getColumn(column);
    return value.isNull() ? std::nullopt : std::optional(QString::fromUtf8(value.getText(), value.getBytes()));
}

std::optional<qint64> optInteger(SQLite::Statement& query, int column) {
    const SQLite::Column value = query.getColumn(column);
    return value.isNull() ? std::nullopt : std::optional<qint64>(value.getInt64());
}

// The profiles by column position, each built into the record the DAO answers. The statement is
// prepared once and kept, as the database keeps its own.
std::vector<Profile> readProfiles(SQLite::Statement& query) {
    // The columns dereferenced below must not be NULL; those that may be stay optional or go to
    // their converter as such.
    std::vector<Profile> out;
    while (query.executeStep()) {
        Profile p;
        p.id = query.getColumn(0).getInt64();
        p.label = *optText(query, 1);
        p.currentGroupName = optText(query, 2);
        p.url = *optText(query, 3);
        if (const auto seconds = optInteger(query, 4)) {
            p.lastUpdateDate = sql::decodeDateTime(*seconds);
        }
        p.overwriteType = sql::decodeEnum<OverwriteType>(*optText(query, 5));
        p.scriptId = optInteger(query, 6);
        // The column holds milliseconds: the fixture's 24 hours are 86,400,000.
        p.autoUpdateDuration = Millis{query.getColumn(7).getInt64()};
        p.subscriptionInfo = SubscriptionInfoConverter::fromSql(optText(query, 8));
        p.autoUpdate = query.getColumn(9).getInt64() != 0;
        p.selectedMap = StringMapConverter::fromSql(*optText(query, 10));
        p.unfoldSet = StringSetConverter::fromSql(*optText(query, 11));
        p.order = optInteger(query, 12);
        out.push_back(std::move(p));
    }
    // SQLiteCpp refuses to step a finished statement again until it is reset, and the next
    // iteration reuses this one.
    query.reset();
    return out;
}

void profilesBaseline(benchmark::State& state) {
    SQLite::Database db(fixture().path(), SQLite::OPEN_READONLY);
    // Prepared on this thread and stepped on the worker. The two never use it at the same time,
    // because the loop waits for each run.
    SQLite::Statement query(db, PROFILES_SQL);
    for (auto _ : state) {
        auto profiles = onWorker([&query] { return readProfiles(query); });
        benchmark::DoNotOptimize(profiles.size());
    }
}

void profilesAll(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto profiles = wait(f.database->profilesDao().all().get());
        benchmark::DoNotOptimize(profiles.size());
    }
}

// Binds one of SqlValue's kinds.
void bindValue(SQLite::Statement& statement, int index, const SqlValue& value) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                // The bind overload without a value binds NULL.
                statement.bind(index);
            } else if constexpr (std::is_same_v<V, qint64>) {
                // qint64 is long long, which on some platforms is a different type from int64_t
                // and would make the choice of overload ambiguous.
                statement.bind(index, static_cast<int64_t>(v));
            } else {
                statement.bind(index, v);
            }
        },
        value);
}

// Every profile stored with its position as its order, every other row deleted, in one
// transaction; each value encoded from the record as the DAO stores it.
void writeProfiles(SQLite::Database& db, const std::vector<Profile>& profiles) {
    // Rolls back when destroyed without a commit, so an exception below leaves the table as it
    // was.
    SQLite::Transaction transaction(db);
    SQLite::Statement upsert(db, R"(INSERT INTO "profiles" ("id", "label", "current_group_name", "url", "last_update_date", )"
                                 R"("overwrite_type", "script_id", "auto_update_duration_millis", "subscription_info", "auto_update", )"
                                 R"("selected_map", "unfold_set", "order") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) )"
                                 R"(ON CONFLICT ("id") DO UPDATE SET "label" = "excluded"."label", )"
                                 R"("current_group_name" = "excluded"."current_group_name", "url" = "excluded"."url", )"
                                 R"("last_update_date" = "excluded"."last_update_date", "overwrite_type" = "excluded"."overwrite_type", )"
                                 R"("script_id" = "excluded"."script_id", )"
                                 R"("auto_update_duration_millis" = "excluded"."auto_update_duration_millis", )"
                                 R"("subscription_info" = "excluded"."subscription_info", "auto_update" = "excluded"."auto_update", )"
                                 R"("selected_map" = "excluded"."selected_map", "unfold_set" = "excluded"."unfold_set", )"
                                 R"("order" = "excluded"."order" RETURNING rowid;)");
    // Ends with an open parenthesis; the loop adds one placeholder per profile, so three give NOT
    // IN (?, ?, ?). With no profiles the list is empty, which SQLite accepts and which then
    // matches every row.
    std::string keep = R"(DELETE FROM "profiles" WHERE "id" NOT IN ()";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const Profile& p = profiles[i];
        upsert.bind(1, static_cast<int64_t>(p.id));
        // SQLiteCpp copies a bound std::string, so the temporary may go before the statement is
        // stepped.
        upsert.bind(2, p.label.toStdString());
        if (p.currentGroupName) {
            upsert.bind(3, p.currentGroupName->toStdString());
        } else {
            // Must be bound explicitly: reset keeps earlier bindings, so the previous profile's
            // value would otherwise be written to this row. The other optional columns need the
            // same.
            upsert.bind(3);
        }
        upsert.bind(4, p.url.toStdString());
        if (p.lastUpdateDate) {
            // Rounds down to whole seconds, also before 1970, where a plain cast would round
            // towards zero.
            upsert.bind(5, static_cast<int64_t>(std::chrono::floor<std::chrono::seconds>(*p.lastUpdateDate).time_since_epoch().count()));
        } else {
            upsert.bind(5);
        }
        bindValue(upsert, 6, sql::encode(p.overwriteType));
        if (p.scriptId) {
            upsert.bind(7, static_cast<int64_t>(*p.scriptId));
        } else {
            upsert.bind(7);
        }
        upsert.bind(8, static_cast<int64_t>(std::chrono::duration_cast<Millis>(p.autoUpdateDuration).count()));
        bindValue(upsert, 9, SubscriptionInfoConverter::toSql(p.subscriptionInfo));
        upsert.bind(10, p.autoUpdate ? 1 : 0);
        upsert.bind(11, StringMapConverter::toSql(p.selectedMap));
        upsert.bind(12, StringSetConverter::toSql(p.unfoldSet));
        upsert.bind(13, static_cast<int64_t>(i));
        // RETURNING makes each upsert yield a row, so it is stepped to its end; exec() would throw
        // on a row.
        while (upsert.executeStep()) {
        }
        upsert.reset();
        keep += i == 0 ? "?" : ", ?";
    }
    SQLite::Statement remove(db, keep + ");");
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // Parameters count from 1. There is one per profile, so the number of profiles must stay
        // within SQLite's limit for a single statement.
        remove.bind(static_cast<int>(i) + 1, static_cast<int64_t>(profiles[i].id));
    }
    remove.exec();
    transaction.commit();
}

void setAllBaseline(benchmark::State& state) {
    auto& f = fixture();
    SQLite::Database db(f.path(), SQLite::OPEN_READWRITE);
    // The database keeps its own connection to this file, so a lock held there is waited for, up
    // to 15 seconds, instead of failing the write at once.
    db.exec("PRAGMA busy_timeout = 15000;");
    for (auto _ : state) {
        onWorker([&] {
            writeProfiles(db, f.profiles);
            // onWorker takes a result from the future, so the work has to return something.
            return 0;
        });
    }
}

void setAll(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        wait(f.database->profilesDao().setAll(f.profiles));
    }
}

std::vector<Rule> readAddedRules(SQLite::Statement& query) {
    // Bound on every call, before the first step; the reset at the end makes the statement ready
    // to be bound again.
    query.bind(1, static_cast<int64_t>(PROFILE));
    std::vector<Rule> out;
    while (query.executeStep()) {
        // The third column is the link's order, not a field of the rule's own row.
        out.push_back(Rule{query.getColumn(0).getInt64(), *optText(query, 1), optText(query, 2)});
    }
    query.reset();
    return out;
}

void addedRulesBaseline(benchmark::State& state) {
    SQLite::Database db(fixture().path(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, ADDED_RULES_SQL);
    for (auto _ : state) {
        auto rules = onWorker([&query] { return readAddedRules(query); });
        benchmark::DoNotOptimize(rules.size());
    }
}

void addedRules(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto rules = wait(f.database->rulesDao().allAddedRules(PROFILE).get());
        benchmark::DoNotOptimize(rules.size());
    }
}

// The work runs on worker threads and the disk's latency changes with other work on a busy
// machine: the figures are the process's CPU time, which counts every thread's work alike.
BENCHMARK(profilesBaseline)->Name("profiles_all/baseline")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(profilesAll)->Name("profiles_all/dao")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(setAllBaseline)->Name("profiles_set_all/baseline")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(setAll)->Name("profiles_set_all/dao")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(addedRulesBaseline)->Name("all_added_rules/baseline")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(addedRules)->Name("all_added_rules/dao")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The baselines must read what the DAOs read, or the ratios compare different work.
void requireSameRecords() {
    auto& f = fixture();
    SQLite::Database db(f.path(), SQLite::OPEN_READONLY);
    SQLite::Statement profiles(db, PROFILES_SQL);
    SQLite::Statement rules(db, ADDED_RULES_SQL);
    // Vector equality compares the order of the records as well as their fields, so a different
    // sort also counts as a difference. The baseline side runs on the calling thread here, as
    // nothing is timed.
    const bool sameProfiles = readProfiles(profiles) == wait(f.database->profilesDao().all().get());
    const bool sameRules = readAddedRules(rules) == wait(f.database->rulesDao().allAddedRules(PROFILE).get());
    // Both comparisons are made before this test, so the message can tell which of the two
    // differs.
    if (!sameProfiles || !sameRules) {
        std::fprintf(stderr, "database: the baseline's records differ from the DAO's (profiles %s, rules %s)\n",
                     sameProfiles ? "same" : "differ", sameRules ? "same" : "differ");
        std::exit(1);
    }
}

}  // namespace

VEMRA_BENCH_MAIN(requireSameRecords())
