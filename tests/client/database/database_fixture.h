#pragma once

#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <memory>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include "database/database.h"
#include "support/harness.h"

// A database over a real file in a temporary folder, with every statement it runs recorded
// together with whether it ran off the test's (the event loop's) thread.
class DatabaseTest : public testing::Test {
protected:
    struct Trace {
        QMutex mutex;
        QStringList statements;
        bool allOnWorker = true;
    };

    QString path() const { return _dir.filePath(QStringLiteral("database.sqlite")); }

    std::unique_ptr<Database> open(const QString& file) { return std::make_unique<Database>([file] { return file; }, options()); }
    // A file opened as it is, as a backup's copy is.
    std::unique_ptr<Database> openCopy(const QString& file) { return Database::overFile(file, options()); }

    DatabaseCore::Options options() {
        auto trace = _trace;
        QThread* loop = QThread::currentThread();
        DatabaseCore::Options options;
        options.statementTrace = [trace, loop](const std::string& sql) {
            QMutexLocker lock(&trace->mutex);
            trace->statements << QString::fromStdString(sql);
            trace->allOnWorker = trace->allOnWorker && QThread::currentThread() != loop;
        };
        return options;
    }

    Database& db() {
        if (!_db) {
            _db = open(path());
        }
        return *_db;
    }

    QStringList traced() {
        QMutexLocker lock(&_trace->mutex);
        return _trace->statements;
    }
    bool allOnWorker() {
        QMutexLocker lock(&_trace->mutex);
        return _trace->allOnWorker;
    }
    void clearTrace() {
        QMutexLocker lock(&_trace->mutex);
        _trace->statements.clear();
    }

    // Runs raw SQL on the database's own connection.
    void exec(const std::string& sql) {
        runTask(db().run([sql](Connection& c) { c.exec(sql); }));
    }
    qint64 integer(const std::string& sql) {
        return runTask(db().run([sql](Connection& c) { return c.selectInteger({sql, {}}).value_or(-1); })).value_or(-1);
    }

    QTemporaryDir _dir;
    std::shared_ptr<Trace> _trace = std::make_shared<Trace>();
    std::unique_ptr<Database> _db;
};

// Reads the value of a task that must fail; answers the error's text, or "(no error)".
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const DatabaseError& e) {
        return e.what();
    }
    return "(no error)";
}
