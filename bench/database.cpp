// The local database's hot queries and writes, each against the same SQL run directly through
// SQLiteCpp on the benchmark thread: what the worker hop, the row mapping and the value
// conversions cost on top of SQLite itself.
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include "database/database.h"
#include "support/bench_main.h"

namespace {

// Sizes the issue sets for these paths.
constexpr int PROFILE_COUNT = 10'000;
constexpr int LINK_COUNT = 5'000;
constexpr qint64 PROFILE = 7;

constexpr auto PROFILES_SQL = R"(SELECT * FROM "profiles" ORDER BY "order" ASC NULLS LAST, "id" ASC;)";
constexpr auto ADDED_RULES_SQL =
    R"(SELECT "rules"."id" AS "rules.id", "rules"."value" AS "rules.value", "profile_rule_mapping"."order" AS "link.order" )"
    R"(FROM "rules" INNER JOIN "profile_rule_mapping" ON "profile_rule_mapping"."rule_id" = "rules"."id" )"
    R"(WHERE ("profile_rule_mapping"."profile_id" IS NULL OR ("profile_rule_mapping"."profile_id" = ?1 AND )"
    R"("profile_rule_mapping"."scene" = 'added')) AND "profile_rule_mapping"."rule_id" NOT IN )"
    R"((SELECT "rule_id" FROM "profile_rule_mapping" WHERE "profile_id" = ?1 AND "scene" = 'disabled') )"
    R"(ORDER BY CASE WHEN "profile_rule_mapping"."profile_id" IS NULL THEN 1 END DESC, "profile_rule_mapping"."order" DESC;)";

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Runs the event loop until `task` ends; its value or its exception.
template <typename T>
T wait(QCoro::Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    collect(std::move(task), outcome);
    while (!outcome->done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return *std::move(outcome->value);
}

QCoro::Task<int> asValue(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return 0;
}

void wait(QCoro::Task<void> task) { wait(asValue(std::move(task))); }

std::vector<Profile> makeProfiles() {
    std::vector<Profile> out;
    out.reserve(PROFILE_COUNT);
    for (int i = 0; i < PROFILE_COUNT; ++i) {
        Profile p;
        p.id = 1'000'000'000'000LL + i;
        p.label = QStringLiteral("Profile %1").arg(i);
        p.url = QStringLiteral("https://subscription.invalid/%1").arg(i);
        p.lastUpdateDate = WallTime{std::chrono::seconds{1'741'064'767 + i}};
        p.autoUpdateDuration = std::chrono::hours{24};
        p.subscriptionInfo = SubscriptionInfo{i, 2LL * i, 1LL << 40, 1'800'000'000};
        p.selectedMap = {{QStringLiteral("Proxy"), QStringLiteral("node %1").arg(i % 50)}};
        p.unfoldSet = {QStringLiteral("Proxy")};
        out.push_back(std::move(p));
    }
    return out;
}

// One file for every benchmark: profiles, and rules with global and added links.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<Database> database;
    std::vector<Profile> profiles = makeProfiles();

    Fixture() {
        const QString path = dir.filePath(QStringLiteral("database.sqlite"));
        database = std::make_unique<Database>([path] { return path; });
        wait(database->profilesDao().setAll(profiles));
        std::vector<Rule> rules;
        std::vector<ProfileRuleLink> links;
        for (int i = 0; i < LINK_COUNT; ++i) {
            rules.push_back(Rule{i + 1, QStringLiteral("DOMAIN-SUFFIX,site%1.example,DIRECT").arg(i), std::nullopt});
            const bool global = i % 5 == 0;
            links.push_back(ProfileRuleLink{global ? std::nullopt : std::optional<qint64>(PROFILE), i + 1,
                                            global ? std::nullopt : std::optional<RuleScene>(RuleScene::added),
                                            QStringLiteral("a%1").arg(i, 4, 10, QChar(u'0'))});
        }
        wait(database->restore({}, {}, rules, links));
    }

    std::string path() const { return dir.filePath(QStringLiteral("database.sqlite")).toStdString(); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void profilesBaseline(benchmark::State& state) {
    SQLite::Database db(fixture().path(), SQLite::OPEN_READONLY);
    for (auto _ : state) {
        SQLite::Statement query(db, PROFILES_SQL);
        std::size_t rows = 0;
        while (query.executeStep()) {
            for (int c = 0; c < query.getColumnCount(); ++c) {
                benchmark::DoNotOptimize(query.getColumn(c).getText());
            }
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}

void profilesAll(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto profiles = wait(f.database->profilesDao().all().get());
        benchmark::DoNotOptimize(profiles.size());
    }
}

void setAllBaseline(benchmark::State& state) {
    auto& f = fixture();
    SQLite::Database db(f.path(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA busy_timeout = 15000;");
    for (auto _ : state) {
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
        std::string keep = R"(DELETE FROM "profiles" WHERE "id" NOT IN ()";
        for (int i = 0; i < PROFILE_COUNT; ++i) {
            const Profile& p = f.profiles[static_cast<std::size_t>(i)];
            upsert.bind(1, static_cast<int64_t>(p.id));
            upsert.bind(2, p.label.toStdString());
            upsert.bind(3);
            upsert.bind(4, p.url.toStdString());
            upsert.bind(5, static_cast<int64_t>(1'741'064'767 + i));
            upsert.bind(6, "standard");
            upsert.bind(7);
            upsert.bind(8, static_cast<int64_t>(86'400'000));
            upsert.bind(9, R"({"upload":1,"download":2,"total":3,"expire":4})");
            upsert.bind(10, 1);
            upsert.bind(11, R"({"Proxy":"node"})");
            upsert.bind(12, R"(["Proxy"])");
            upsert.bind(13, static_cast<int64_t>(i));
            while (upsert.executeStep()) {
            }
            upsert.reset();
            keep += i == 0 ? "?" : ", ?";
        }
        SQLite::Statement remove(db, keep + ");");
        for (int i = 0; i < PROFILE_COUNT; ++i) {
            remove.bind(i + 1, static_cast<int64_t>(f.profiles[static_cast<std::size_t>(i)].id));
        }
        remove.exec();
        transaction.commit();
    }
}

void setAll(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        wait(f.database->profilesDao().setAll(f.profiles));
    }
}

void addedRulesBaseline(benchmark::State& state) {
    SQLite::Database db(fixture().path(), SQLite::OPEN_READONLY);
    for (auto _ : state) {
        SQLite::Statement query(db, ADDED_RULES_SQL);
        query.bind(1, static_cast<int64_t>(PROFILE));
        std::size_t rows = 0;
        while (query.executeStep()) {
            benchmark::DoNotOptimize(query.getColumn(0).getInt64());
            benchmark::DoNotOptimize(query.getColumn(1).getText());
            benchmark::DoNotOptimize(query.getColumn(2).getText());
            ++rows;
        }
        benchmark::DoNotOptimize(rows);
    }
}

void addedRules(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto rules = wait(f.database->rulesDao().allAddedRules(PROFILE).get());
        benchmark::DoNotOptimize(rules.size());
    }
}

BENCHMARK(profilesBaseline)->Name("profiles_all/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(profilesAll)->Name("profiles_all/dao")->Unit(benchmark::kMillisecond);
BENCHMARK(setAllBaseline)->Name("profiles_set_all/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(setAll)->Name("profiles_set_all/dao")->Unit(benchmark::kMillisecond);
BENCHMARK(addedRulesBaseline)->Name("all_added_rules/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(addedRules)->Name("all_added_rules/dao")->Unit(benchmark::kMillisecond);

}  // namespace

VEMRA_BENCH_MAIN()
