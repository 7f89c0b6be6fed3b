#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>
#include <optional>

#include "common/dialog_service.h"

// Answers each dialog at once with the next queued choice (none when the queue is empty) and
// records what was asked: "open <folder>", "save <folder> <name>", "image <folder>". Reports
// a host for status messages only when `navigator` is set.
class FakeDialogService final : public DialogService {
public:
    bool hasNavigator() const override { return navigator; }
    QCoro::Task<std::optional<QString>> openFile(QString folder) override {
        asked.append(QStringLiteral("open ") + folder);
        co_return next();
    }
    QCoro::Task<std::optional<QString>> saveFile(QString folder, QString fileName) override {
        asked.append(QStringLiteral("save ") + folder + u' ' + fileName);
        co_return next();
    }
    QCoro::Task<std::optional<QString>> pickImage(QString folder) override {
        asked.append(QStringLiteral("image ") + folder);
        co_return next();
    }

    std::deque<std::optional<QString>> answers;
    QStringList asked;
    bool navigator = false;

private:
    std::optional<QString> next() {
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};
