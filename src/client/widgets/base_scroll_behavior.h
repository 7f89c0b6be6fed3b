#pragma once

#include <QtCore/QObject>

// The client's scroll behaviour: every pointer kind drags content (Flickable's own), and
// vertical lists on the desktop show the screen kit's scroll bar; horizontal lists and the
// phone platforms show none.
class BaseScrollBehavior : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether a list scrolling along `orientation` (Qt.Vertical, Qt.Horizontal) gets the bar.
    Q_INVOKABLE virtual bool showsScrollBar(int orientation) const;
};

// The scroll behaviour of lists that scroll without a bar, whatever their direction (the
// shell's navigation rail).
class HiddenBarScrollBehavior : public BaseScrollBehavior {
    Q_OBJECT

public:
    using BaseScrollBehavior::BaseScrollBehavior;

    bool showsScrollBar(int orientation) const override;
};

// The rule: a bar for vertical lists only (the client runs on desktops, never on the phone
// platforms that draw their own).
bool buildsScrollbar(Qt::Orientation orientation);
