#pragma once

#include <QtCore/QObject>

class ShellActions;

// Marks the time in which back and close must not leave the screen (a search field is open):
// each SystemBackBlock sets the back-block flag after the frame it appears in, and clears it
// after the frame it goes away in. The flag is one boolean, so removing one of two blocks
// clears it although the other is still shown.
class BackBlock : public QObject {
    Q_OBJECT

public:
    explicit BackBlock(ShellActions& actions, QObject* parent = nullptr);

    Q_INVOKABLE void block();
    Q_INVOKABLE void unblock();

private:
    ShellActions& _actions;
};
