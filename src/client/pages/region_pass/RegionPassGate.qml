import QtQuick

// The hidden gate over the region view's globe: a tap area of at least 48 by 48, transparent
// parts included, that counts taps for the gate's model.
Item {
    id: gate

    required property QtObject model

    implicitWidth: 48
    implicitHeight: 48

    Component.onCompleted: gate.model.attach()
    Component.onDestruction: gate.model.detach()

    TapHandler {
        onTapped: gate.model.tap()
    }
}
