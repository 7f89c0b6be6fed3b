/*
 * Checks the life of a database file: opening, setup, reuse, refusal and closing. Making a
 * Database does nothing to the disk; the first statement opens the file, and setup then runs on
 * the worker ahead of that statement. Statements take effect in the order they were issued, and a
 * close takes its place in the same order. The tests read the fixture's shared statement trace to
 * see what setup ran, and look at the file itself through separate connections or copies. An
 * opening that fails stays failed for the operations that follow.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "database_fixture.h"
#include "support/fixtures.h"

namespace {

QStringList pragmas(const QStringList& statements) {
    QStringList out;
    for (const auto& s : statements) {
        if (s.trimmed().startsWith(QStringLiteral("PRAGMA"), Qt::CaseInsensitive)) {
            out << s.trimmed();
        }
    }
    return out;
}


using DatabaseOpenTest = DatabaseTest;

TEST_F(DatabaseOpenTest, MakingTheDatabaseTouchesNoFile) {
    db();
    // Gives work queued on the loop a chance to run, so that a delayed opening would show up too.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(path()));
    EXPECT_TRUE(traced().isEmpty());
}

TEST_F(DatabaseOpenTest, ANewFileGetsTheSchemaVersionAndJournalAtTheFirstStatement) {
    // This read is the first statement, so it triggers the opening and the whole setup.
    const auto profiles = runTask(db().profilesDao().all().get());
    ASSERT_TRUE(profiles);
    EXPECT_TRUE(profiles->empty());

    QStringList schema;
    runTask(db().run([&schema](Connection& c) {
        // Rowid order is the order of creation. Indexes that SQLite makes by itself have no SQL
        // text, so the NULL filter leaves them out.
        c.select({"SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid;", {}}, [&](const Row& row) { schema << row.text("sql"); });
    }));
    EXPECT_EQ(schema.join(u'\n'), QString::fromStdString(readFixture("database_schema_v1.sql")).trimmed());
    EXPECT_EQ(integer("PRAGMA user_version;"), 1);
    EXPECT_EQ(integer("PRAGMA busy_timeout;"), 15000);
    const auto mode = runTask(db().run([](Connection& c) { return c.selectText({"PRAGMA journal_mode;", {}}); }));
    // Two optionals are nested here: the outer is runTask's, the inner is the selected text.
    // value_or folds a missing outer one into an empty text, which fails the comparison.
    EXPECT_EQ(mode.value_or(std::nullopt), QStringLiteral("wal"));

    // The setup issues these pragmas and no other; everything ran on the worker.
    const QStringList setup = pragmas(traced()).mid(0, 5);
    EXPECT_EQ(setup, (QStringList{"PRAGMA busy_timeout = 15000;", "PRAGMA journal_mode;", "PRAGMA journal_mode = WAL;",
                                  "PRAGMA user_version;", "PRAGMA user_version = 1;"}));
    EXPECT_TRUE(allOnWorker());
}

TEST_F(DatabaseOpenTest, AMissingSupportFolderIsMade) {
    // Neither "support" nor "nested" exists yet, so two levels of folders have to be made.
    const QString nested = _dir.filePath(QStringLiteral("support/nested/database.sqlite"));
    auto database = open(nested);
    EXPECT_TRUE(runTask(database->scriptsDao().all().get()));
    EXPECT_TRUE(QFileInfo::exists(nested));
}

TEST_F(DatabaseOpenTest, AFileAlreadyInWalIsNotSwitchedAgainNorCreatedAgain) {
    // Creates the file. The reset then closes the connection, and clearing the trace leaves just
    // the statements of the second opening to look at.
    runTask(db().profilesDao().all().get());
    _db.reset();
    clearTrace();

    runTask(db().profilesDao().all().get());
    const QStringList statements = traced();
    EXPECT_EQ(pragmas(statements), (QStringList{"PRAGMA busy_timeout = 15000;", "PRAGMA journal_mode;", "PRAGMA user_version;"}));
    EXPECT_FALSE(statements.join(u'\n').contains(QStringLiteral("CREATE")));
}

TEST_F(DatabaseOpenTest, AnotherSchemaVersionFailsEveryOperationAndLeavesTheFileAlone) {
    {
        // The inner scope closes this raw connection before the Database opens the same file.
        SQLite::Database raw(path().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec(R"(CREATE TABLE "profiles" ("id" INTEGER NOT NULL, PRIMARY KEY ("id")); INSERT INTO "profiles" VALUES (5);)");
        raw.exec("PRAGMA user_version = 2;");
    }
    EXPECT_NE(failureOf(db().profilesDao().all().get()).find("version 2"), std::string::npos);
    EXPECT_NE(failureOf(db().scriptsDao().all().get()).find("version 2"), std::string::npos);
    // A write is refused just as the two reads are, so nothing can reach a schema of another
    // version.
    EXPECT_NE(failureOf(db().rules.remove(db().rules.info().equals(RulesTable::id, qint64{1}))).find("version 2"), std::string::npos);
    // Opening was tried once: a single version read.
    EXPECT_EQ(pragmas(traced()).filter(QStringLiteral("user_version")).size(), 1);
    _db.reset();

    // Read-only, so the check cannot change what it looks at. A count of 1 means that no table of
    // the current schema was added beside "profiles"; an INTEGER primary key needs no index of its
    // own.
    SQLite::Database raw(path().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA user_version;").getInt(), 2);
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM sqlite_master;").getInt(), 1);
    EXPECT_EQ(raw.execAndGet("SELECT id FROM profiles;").getInt(), 5);
}

TEST_F(DatabaseOpenTest, AFileThatIsNoDatabaseFailsEveryOperation) {
    QFile garbage(path());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The bytes lack the header every SQLite file starts with, so SQLite refuses to read it as a
    // database.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    const auto first = failureOf(db().profilesDao().all().get());
    EXPECT_NE(first, "(no error)");
    // The second operation answers with the same text as the first.
    EXPECT_EQ(failureOf(db().profilesDao().all().get()), first);
}

TEST_F(DatabaseOpenTest, AfterCloseEveryStatementFails) {
    runTask(db().profilesDao().all().get());
    // A statement issued before the close still runs; those after it fail.
    auto before = db().profilesDao().all().get();
    // What counts is when a task is made, not when it is awaited: all three exist before the first
    // runTask, and the close stands between the two reads.
    auto closing = db().close();
    auto after = db().profilesDao().all().get();
    EXPECT_TRUE(runTask(std::move(before)));
    EXPECT_TRUE(runTask(std::move(closing)));
    EXPECT_EQ(failureOf(std::move(after)), "The database is closed");
    EXPECT_EQ(failureOf(db().scriptsDao().all().get()), "The database is closed");

    // Closed before it ever opened: the file is never made.
    auto other = open(_dir.filePath(QStringLiteral("other.sqlite")));
    // The close must not open the database merely to close it again.
    runTask(other->close());
    EXPECT_EQ(failureOf(other->profilesDao().all().get()), "The database is closed");
    EXPECT_FALSE(QFileInfo::exists(_dir.filePath(QStringLiteral("other.sqlite"))));
}

// Reads twice; each read's rows or error, as text.
QCoro::Task<QStringList> readTwice(Database& database) {
    // The second read is issued as soon as the first has its answer. When the database is being
    // destroyed at that moment, the second read falls right into its going away.
    QStringList outcomes;
    for (int read = 0; read < 2; ++read) {
        try {
            auto reading = database.profilesDao().all().get();
            co_await std::move(reading);
            outcomes << QStringLiteral("rows");
        } catch (const DatabaseError& e) {
            outcomes << QString::fromUtf8(e.what());
        }
    }
    co_return outcomes;
}

TEST_F(DatabaseOpenTest, GoingAwayAnswersEveryWaitingCaller) {
    auto database = open(path());
    ASSERT_TRUE(runTask(database->profilesDao().all().get()));
    // Issued, then the database goes before the loop turns: a job that ran hands over its rows,
    // one that did not fails as closed, and a read issued while it goes fails at once.
    auto reads = launchTask(readTwice(*database));
    // The write waits beside the read, so two different callers are pending when the database
    // goes.
    auto write = launchTask(database->run([](Connection& c) { c.exec("CREATE TABLE t(x);"); }));

    database.reset();

    const QStringList answers{QStringLiteral("rows"), QStringLiteral("The database is closed")};
    // No loop turn lies between the reset and this check: both callers must have been answered by
    // the time the destructor returned.
    ASSERT_TRUE(reads.finished());
    ASSERT_EQ(reads.value().size(), 2);
    // The worker may or may not have reached the first read, so both outcomes are accepted. The
    // second read came too late in either case.
    EXPECT_TRUE(answers.contains(reads.value().first())) << reads.value().first().toStdString();
    EXPECT_EQ(reads.value().last(), answers.last());
    ASSERT_TRUE(write.finished());
    // No error means that the worker ran the write before the database went. Otherwise the one
    // error allowed is the closed one.
    if (*write.error) {
        try {
            std::rethrow_exception(*write.error);
        } catch (const DatabaseError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), answers.last());
        }
    }
}

TEST_F(DatabaseOpenTest, ACloseBeforeExitRunsTheIssuedWritesAndRemovesTheWriteAheadFiles) {
    runTask(db().profilesDao().all().get());
    // SQLite keeps these two files beside a WAL database while a connection is open, and removes
    // them when the last connection closes cleanly. Their absence below therefore proves a full
    // close.
    ASSERT_TRUE(QFileInfo::exists(path() + QStringLiteral("-wal")));
    ASSERT_TRUE(QFileInfo::exists(path() + QStringLiteral("-shm")));
    // A write issued without waiting, as the state holders do, lands before the close.
    auto write = db().rules.put(RulesCompanionExt::toCompanion(Rule{4, QStringLiteral("DOMAIN,b.com,DIRECT"), std::nullopt}));
    // Blocks without the write having been awaited, for up to 10 s; true means that the close was
    // completed in time.
    EXPECT_TRUE(db().closeBeforeExit(10s));
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(path() + QStringLiteral("-shm")));
    EXPECT_EQ(failureOf(db().scriptsDao().all().get()), "The database is closed");
    // A fresh Database reads the file, so the rule must have reached the disk. The temporary lives
    // until the end of the statement, after runTask has its rows.
    const auto rules = runTask(open(path())->rulesDao().allRules().get());
    ASSERT_TRUE(rules);
    EXPECT_EQ(*rules, (std::vector<Rule>{{4, QStringLiteral("DOMAIN,b.com,DIRECT"), std::nullopt}}));

    // Never used: there is nothing to close and no file is made.
    EXPECT_TRUE(open(_dir.filePath(QStringLiteral("other.sqlite")))->closeBeforeExit(0ms));
    EXPECT_FALSE(QFileInfo::exists(_dir.filePath(QStringLiteral("other.sqlite"))));
}

TEST_F(DatabaseOpenTest, StatementsTakeEffectInTheOrderIssued) {
    // Writes issued without waiting, then a read: the read sees all of them, the last one last.
    std::vector<QCoro::Task<qint64>> writes;
    // All 50 puts use id 1, so each replaces the value before it. One row holding "49" is possible
    // only if they ran in the order issued.
    for (int i = 0; i < 50; ++i) {
        RulesCompanion rule;
        rule.id = qint64{1};
        rule.value = QString::number(i);
        writes.push_back(db().rules.put(rule));
    }
    const auto rules = runTask(db().rulesDao().allRules().get());
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ(rules->front().value, QStringLiteral("49"));
    for (auto& write : writes) {
        // Awaited only now, after the read, so it was not the waiting that put the writes in
        // order.
        EXPECT_EQ(runTask(std::move(write)), 1);
    }
}

TEST_F(DatabaseOpenTest, ABackupCopyIsReadWithoutSetupAndClosedAgain) {
    runTask(db().rules.put(RulesCompanionExt::toCompanion(Rule{3, QStringLiteral("DOMAIN,a.com,DIRECT"), std::nullopt})));
    runTask(db().profileRuleLinks.put(
        ProfileRuleLinksCompanionExt::toCompanion(ProfileRuleLink{std::nullopt, 3, std::nullopt, QStringLiteral("a0")})));
    // Closing moves the write-ahead log into the main file. Without it, copying that one file
    // could miss the rows just written.
    runTask(db().close());
    const QString copy = _dir.filePath(QStringLiteral("backup.sqlite"));
    ASSERT_TRUE(QFile::copy(path(), copy));
    // Drops what the original database ran, so that the trace holds the copy's statements alone.
    clearTrace();

    auto backup = openCopy(copy);
    const auto rules = runTask(backup->rulesDao().allRules().get());
    const auto links = runTask(backup->rulesDao().allLinks().get());
    ASSERT_TRUE(rules && links);
    EXPECT_EQ(*rules, (std::vector<Rule>{{3, QStringLiteral("DOMAIN,a.com,DIRECT"), std::nullopt}}));
    EXPECT_EQ(*links, (std::vector<ProfileRuleLink>{{std::nullopt, 3, std::nullopt, QStringLiteral("a0")}}));
    EXPECT_TRUE(runTask(backup->close()));
    // Not even the busy timeout or the version is asked for: the copy is read as it stands.
    EXPECT_TRUE(pragmas(traced()).isEmpty());
}

}  // namespace
