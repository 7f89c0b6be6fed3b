/*
 * Default answers for a service without a host: the dialogs fail with NoNavigatorError and a toast
 * is dropped. In the task-returning methods the co_return after the throw is never reached, but it
 * makes the function a coroutine. The exception is therefore stored in the task and reaches the
 * caller at co_await, not at the call itself.
 */
#include "common/dialog_service.h"

QCoro::Task<std::optional<bool>> DialogService::showMessage(MessageDialogRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> DialogService::showUpdatingMessages(UpdatingMessagesRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QVariant>> DialogService::showCommonDialog(CommonDialogRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QVariant>> DialogService::showExtend(ExtendRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QVariant>> DialogService::showSheet(SheetRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QVariant>> DialogService::push(PageRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<OptionsResult> DialogService::showOptions(OptionsRequest /*request*/) {
    throw NoNavigatorError();
    co_return OptionsResult{};
}

QCoro::Task<std::optional<QString>> DialogService::showInput(InputRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

QCoro::Task<std::optional<QStringList>> DialogService::editList(ListInputRequest /*request*/) {
    throw NoNavigatorError();
    co_return std::nullopt;
}

// Not a coroutine, so the error leaves the call directly and no handle is ever returned.
std::shared_ptr<DialogHandle> DialogService::showProgress(ProgressDialogRequest /*request*/) { throw NoNavigatorError(); }

void DialogService::showToast(ToastRequest /*request*/) {
    // No host draws bars: nothing is kept for later.
}
