import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtQuick.Shapes
import Vemra.Widgets
import Vemra.L10n

// One server-driven popup: an optional image, the title and body, an optional button and, for a
// closable popup, a close button over the top end corner. Its size, image state and reports are
// the model's; server texts are plain text.
Item {
    id: card
    objectName: "ops_popup"

    required property QtObject model
    // The space the dialog offers.
    property real maxWidth: 0
    property real maxHeight: 0

    readonly property bool hasTexts: card.model.title !== "" || card.model.body !== ""
    readonly property bool hasButton: card.model.buttonText !== ""

    onMaxWidthChanged: card.model.setSpace(card.maxWidth, card.maxHeight)
    onMaxHeightChanged: card.model.setSpace(card.maxWidth, card.maxHeight)
    Component.onCompleted: {
        card.model.setSpace(card.maxWidth, card.maxHeight);
        card.model.start(card.Window.window);
    }

    implicitWidth: card.model.cardWidth
    implicitHeight: Math.min(column.implicitHeight, card.model.maxCardHeight)
    width: implicitWidth
    height: implicitHeight

    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 20
        color: Theme.surfaceContainerHigh
        Behavior on color { ColorAnimation { duration: 200 } }
        // The content is clipped to the rounded shape, the image's corners included. The mask comes
        // from its own file once a popup is made: the host that holds this card is made at home,
        // which needs none of the effects' types. The software scene graph draws no shader: there
        // the card is drawn unclipped rather than blank.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Unknown && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: Qt.createComponent("OpsPopupMask.qml")

        Column {
            id: column
            width: parent.width

            Rectangle {
                objectName: "ops_popup_image"
                visible: card.model.imageShown
                width: parent.width
                height: visible ? card.model.imageHeight : 0
                color: Theme.surfaceContainerHighest

                Image {
                    id: image
                    anchors.fill: parent
                    source: card.model.imageShown ? card.model.imageSource : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: false
                    cache: false
                    Accessible.ignored: true
                    onStatusChanged: {
                        if (image.status === Image.Ready)
                            card.model.imageReady();
                        else if (image.status === Image.Error)
                            card.model.imageFailed();
                    }
                }

                // A small ring until the first frame of the image is there.
                Shape {
                    visible: image.status !== Image.Ready
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    ShapePath {
                        strokeWidth: 2
                        strokeColor: Theme.primary
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc { centerX: 11; centerY: 11; radiusX: 10; radiusY: 10; startAngle: 0; sweepAngle: 270 }
                    }
                    RotationAnimator on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite; running: image.status !== Image.Ready }
                }

                MouseArea {
                    anchors.fill: parent
                    enabled: card.model.hasLink
                    cursorShape: card.model.hasLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: card.model.act()
                }
            }

            Flickable {
                id: texts
                objectName: "ops_popup_texts"
                visible: card.hasTexts
                width: parent.width
                readonly property real room: card.model.maxCardHeight - (card.model.imageShown ? card.model.imageHeight : 0)
                                             - (card.hasButton ? buttonBox.height : 0)
                height: visible ? Math.min(textColumn.implicitHeight, Math.max(0, room)) : 0
                contentHeight: textColumn.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: texts.contentHeight > texts.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

                Column {
                    id: textColumn
                    objectName: "ops_popup_text_column"
                    readonly property real sideClear: card.model.closable && !card.model.imageShown ? 28 : 0
                    width: texts.width
                    topPadding: card.model.imageShown ? 18 : 24
                    bottomPadding: card.hasButton ? 4 : 24
                    spacing: card.model.title !== "" && card.model.body !== "" ? 8 : 0

                    Text {
                        objectName: "ops_popup_title"
                        visible: text !== ""
                        x: 24 + textColumn.sideClear
                        width: textColumn.width - 48 - 2 * textColumn.sideClear
                        text: card.model.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 18
                        font.bold: true
                        lineHeight: 1.3
                        color: Theme.onSurface
                    }
                    Text {
                        objectName: "ops_popup_body"
                        visible: text !== ""
                        x: 24
                        width: textColumn.width - 48
                        text: card.model.body
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 14
                        lineHeight: 1.45
                        color: Theme.onSurfaceVariant
                    }
                }
            }

            Item {
                id: buttonBox
                visible: card.hasButton
                width: parent.width
                height: visible ? button.height + (card.hasTexts ? 14 : 16) + 20 : 0

                Button {
                    id: button
                    objectName: "ops_popup_button"
                    x: 24
                    y: card.hasTexts ? 14 : 16
                    width: parent.width - 48
                    height: Math.max(44, implicitHeight)
                    background: Rectangle {
                        radius: height / 2
                        color: button.down ? Qt.darker(Theme.primary, 1.1) : Theme.primary
                    }
                    contentItem: Text {
                        text: card.model.buttonText
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: Theme.onPrimary
                    }
                    onClicked: card.model.act()
                }
            }
        }
    }

    IconButton {
        objectName: "ops_popup_close"
        visible: card.model.closable
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 4
        anchors.rightMargin: 4
        width: 32
        height: 32
        padding: 6
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        iconName: "close"
        iconSize: 20
        iconColor: card.model.imageShown ? "white" : Theme.onSurfaceVariant
        background: Rectangle {
            radius: 16
            color: card.model.imageShown ? Qt.rgba(0, 0, 0, 0.45) : "transparent"
        }
        ToolTip.visible: hovered
        ToolTip.text: L10n.opsPopupClose
        onClicked: card.model.close()
    }
}
