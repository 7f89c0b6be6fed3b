/*
 * Flips the window between hidden and shown, testing its pointer again after the query because it
 * may die meanwhile.
 */
#include "controller/shell_services.h"

QCoro::Task<void> toggleWindowVisibility(QPointer<WindowService> window) {
    if (!window) {
        co_return;
    }
    const auto visible = co_await window->isVisible();
    if (!window) {
        co_return;
    }
    if (visible.value_or(true)) {
        co_await window->hide();
    } else {
        co_await window->show();
    }
}
