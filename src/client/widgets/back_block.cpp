#include "widgets/back_block.h"

#include "controller/shell_actions.h"

BackBlock::BackBlock(ShellActions& actions, QObject* parent) : QObject(parent), _actions(actions) {}

// A queued call runs on a later turn of the loop, after the frame being built now.
void BackBlock::block() {
    QMetaObject::invokeMethod(this, [this] { _actions.backBlock(); }, Qt::QueuedConnection);
}

void BackBlock::unblock() {
    QMetaObject::invokeMethod(this, [this] { _actions.unBackBlock(); }, Qt::QueuedConnection);
}
