import QtQuick
import QtQuick.Controls
import Vemra.Widgets

// The check-in ad: the house ad's image with a short countdown before the claim continues. The
// model holds the timers and the texts; the page tells it of the image's first frame or failure
// and closes with true when the user continues. Back closes it without a value.
CommonScaffold {
    id: page

    required property QtObject model

    objectName: "checkinAdView"
    title: page.model.pageTitle

    Item {
        anchors.fill: parent

        Flickable {
            id: scroller
            anchors.top: parent.top
            anchors.bottom: footer.top
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(600, parent.width)
            contentHeight: content.implicitHeight + 32
            clip: true

            Column {
                id: content
                x: 16
                y: 16
                width: scroller.width - 32
                spacing: 12

                Text {
                    objectName: "adLabel"
                    text: page.model.label
                    textFormat: Text.PlainText
                    font: Theme.labelMedium
                    color: Theme.onSurfaceVariant
                }
                Text {
                    objectName: "adTitle"
                    visible: page.model.adTitle !== ""
                    width: content.width
                    text: page.model.adTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.titleMedium
                    color: Theme.onSurface
                }
                Rectangle {
                    id: imageBox
                    objectName: "adImageBox"
                    width: content.width
                    height: content.width / 1.6
                    radius: 16
                    color: Theme.surfaceContainerLow
                    clip: true

                    Image {
                        id: image
                        objectName: "adImage"
                        anchors.fill: parent
                        visible: !page.model.failed
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                        cache: false
                        source: page.model.imageUrl
                        onStatusChanged: {
                            // After the frame that shows it (or shows nothing).
                            if (image.status === Image.Ready)
                                Qt.callLater(() => page.model.imageReady());
                            else if (image.status === Image.Error)
                                Qt.callLater(() => page.model.loadFailed());
                        }
                    }
                    ProgressRing {
                        anchors.centerIn: parent
                        visible: !page.model.shown && !page.model.failed
                        size: 24
                        stroke: 2.5
                        color: "#2864DC"
                    }
                    Text {
                        objectName: "adFailure"
                        anchors.centerIn: parent
                        width: parent.width - 32
                        visible: page.model.failed
                        horizontalAlignment: Text.AlignHCenter
                        text: page.model.failureText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                }
                Text {
                    objectName: "adBody"
                    visible: page.model.adBody !== ""
                    width: content.width
                    text: page.model.adBody
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }
                Text {
                    objectName: "adNote"
                    width: content.width
                    text: page.model.note
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
        }

        Column {
            id: footer
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(600, parent.width) - 32
            spacing: 8

            Text {
                objectName: "adLearnMore"
                visible: page.model.learnMore
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.model.learnMoreText
                textFormat: Text.PlainText
                font: Theme.labelLarge
                color: Theme.primary
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.model.openLink()
                }
            }
            Rectangle {
                objectName: "adContinue"
                width: footer.width
                height: 44
                radius: 12
                color: "#2864DC"
                opacity: page.model.canContinue ? 1 : 0.55
                Text {
                    objectName: "adContinueText"
                    anchors.centerIn: parent
                    text: page.model.continueText
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: "white"
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: page.model.canContinue
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (page.model.continueCheckin() && page.navigator !== null)
                            page.navigator.pop(true);
                    }
                }
            }
        }
    }
}
