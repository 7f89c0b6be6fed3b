#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/dialog_service.h"

// Answers each dialog at once with the next queued choice (none when the queue is empty) and
// records what was asked: "open <folder>", "save <folder> <name>", "image <folder>". Reports
// a host for status messages and dialogs only when `navigator` is set; message and common
// dialogs are recorded and answered from their queues, progress dialogs and toasts recorded.
class FakeDialogService : public DialogService {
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

    // Records the request and answers the next of `messageAnswers` (none when they ran out);
    // without a navigator it fails as the base does.
    QCoro::Task<std::optional<bool>> showMessage(MessageDialogRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        messages.push_back(request);
        co_return takeFirst(messageAnswers);
    }

    // Records the request; answers none.
    QCoro::Task<std::optional<bool>> showUpdatingMessages(UpdatingMessagesRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        updatingMessages.push_back(std::move(request));
        co_return std::nullopt;
    }
    std::vector<UpdatingMessagesRequest> updatingMessages;

    // Records the request and answers the next of `commonAnswers` (none when they ran out).
    QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        commonDialogs.push_back(request);
        co_return takeFirst(commonAnswers);
    }
    std::vector<CommonDialogRequest> commonDialogs;
    std::deque<std::optional<QVariant>> commonAnswers;

    // Records the page and answers through `pageHandler` when set, else the next of
    // `pageAnswers` (none when they ran out).
    QCoro::Task<std::optional<QVariant>> push(PageRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        pages.push_back(request);
        if (pageHandler) {
            co_return co_await pageHandler(std::move(request));
        }
        co_return takeFirst(pageAnswers);
    }
    std::vector<PageRequest> pages;
    std::deque<std::optional<QVariant>> pageAnswers;
    std::function<QCoro::Task<std::optional<QVariant>>(PageRequest)> pageHandler;

    // Records the sheet and answers the next of `sheetAnswers` (none when they ran out).
    QCoro::Task<std::optional<QVariant>> showSheet(SheetRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        sheets.push_back(request);
        co_return takeFirst(sheetAnswers);
    }
    std::vector<SheetRequest> sheets;
    std::deque<std::optional<QVariant>> sheetAnswers;

    // Records the request and answers the next of `optionsAnswers` (dismissed when they ran out).
    QCoro::Task<OptionsResult> showOptions(OptionsRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        optionsRequests.push_back(request);
        if (optionsAnswers.empty()) {
            co_return OptionsResult{};
        }
        OptionsResult answer = optionsAnswers.front();
        optionsAnswers.pop_front();
        co_return answer;
    }
    std::vector<OptionsRequest> optionsRequests;
    std::deque<OptionsResult> optionsAnswers;

    // Records the list page and answers the next of `listAnswers` (none when they ran out).
    QCoro::Task<std::optional<QStringList>> editList(ListInputRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        listRequests.push_back(request);
        co_return takeFirst(listAnswers);
    }
    std::vector<ListInputRequest> listRequests;
    std::deque<std::optional<QStringList>> listAnswers;

    // Records the request and answers the next of `inputAnswers` (none when they ran out).
    QCoro::Task<std::optional<QString>> showInput(InputRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        inputRequests.push_back(request);
        co_return takeFirst(inputAnswers);
    }
    std::vector<InputRequest> inputRequests;
    std::deque<std::optional<QString>> inputAnswers;

    // Records the progress dialog's text and hands out a handle that marks it closed.
    std::shared_ptr<DialogHandle> showProgress(ProgressDialogRequest request) override {
        if (!navigator) {
            throw NoNavigatorError();
        }
        progress.push_back(Progress{request.text, std::make_shared<bool>(true)});
        return std::make_shared<Handle>(progress.back().open);
    }
    void showToast(ToastRequest request) override { toasts.push_back(std::move(request)); }

    // One progress dialog shown; `open` until its handle closed it.
    struct Progress {
        QString text;
        std::shared_ptr<bool> open;
    };
    std::vector<Progress> progress;
    std::vector<ToastRequest> toasts;
    std::deque<std::optional<QString>> answers;
    QStringList asked;
    bool navigator = false;
    std::vector<MessageDialogRequest> messages;
    std::deque<std::optional<bool>> messageAnswers;

private:
    class Handle final : public DialogHandle {
    public:
        explicit Handle(std::shared_ptr<bool> open) : _open(std::move(open)) {}
        void close() override { *_open = false; }

    private:
        std::shared_ptr<bool> _open;
    };

    // The first queued answer, taken; none when the queue is empty.
    template <typename T>
    static std::optional<T> takeFirst(std::deque<std::optional<T>>& queue) {
        if (queue.empty()) {
            return std::nullopt;
        }
        auto answer = queue.front();
        queue.pop_front();
        return answer;
    }
    std::optional<QString> next() { return takeFirst(answers); }
};
