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
