import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Shapes
import Vemra.Widgets

// Opens the dialogs, sheets and pages that the C++ DialogService asks for and hands the choice
// back: message, update-list and common dialogs one at a time in the kit's dialog frame, and
// the routes (pages, side and bottom sheets, options, input and list-input views) on the root
// navigator, which names each. Floating message bars sit above them all. Place one inside the
// main window and give it the service; when it goes, what it showed ends with none.
Item {
    id: host

    required property QtObject service
    // The error colours of the colour scheme, for a destructive confirm button.
    property color errorColor: "#B3261E"
    property color errorContentColor: "#FFFFFF"

    // The open message, update-list or common dialog, for tests and the navigator.
    readonly property alias messageDialog: message
    readonly property alias updatingDialog: updating
    readonly property alias commonDialog: common
    readonly property alias progressDialog: progress
    // The root navigator: pages over the window's content, and the names of every route shown.
    readonly property alias navigator: rootNavigator
    readonly property alias routes: rootNavigator.routes

    anchors.fill: parent

    // The window's screens below the overlay, beside the host: they take no input while a page is
    // pushed.
    property Item backdrop: null
    // Everything below the overlay, the host's pages included: what barriers blur and what takes no
    // pointer input while a modal dialog or sheet is open. The backdrop unless given.
    property Item behind: host.backdrop
    onBehindChanged: Backdrop.source = host.behind

    Component.onCompleted: {
        Backdrop.source = host.behind;
        host.service.setHostAttached(true);
    }
    Component.onDestruction: host.service.setHostAttached(false)

    BaseNavigator {
        id: rootNavigator
        objectName: "rootNavigator"
        anchors.fill: parent
        visible: depth > 1
        initialItem: Item {}
    }
    // The mouse's back button over a page of the root navigator leaves it (the screens below
    // take no input then).
    TapHandler {
        acceptedButtons: Qt.BackButton
        enabled: rootNavigator.depth > 1
        onTapped: rootNavigator.back()
    }

    // The screens below a page take no input: a tap on the page must not reach them. (Their
    // pointer handlers would still see it through an item that accepts it.)
    // Only a backdrop beside the host: one that holds it would take the pages' input too.
    readonly property bool backdropBeside: {
        for (let item = host; item; item = item.parent) {
            if (item === host.backdrop)
                return false;
        }
        return host.backdrop !== null;
    }
    Binding {
        target: host.backdrop
        property: "enabled"
        value: rootNavigator.depth <= 1
        when: host.backdropBeside
    }

    // Under a modal popup the overlay takes a press, but pointer handlers below it would still see
    // the press (and tap on its release): what lies behind takes no pointer input then. A clipping
    // item whose mask holds no point is skipped with all it holds.
    Binding {
        target: host.behind
        property: "containmentMask"
        value: noInput
        when: Backdrop.covered && host.behind !== null
    }
    Binding {
        target: host.behind
        property: "clip"
        value: true
        when: Backdrop.covered && host.behind !== null
    }
    Item {
        id: noInput
        visible: false
    }

    MessageBarHost {}

    FileDialog {
        id: dialog

        property int requestId: -1

        onAccepted: host.service.finish(requestId, selectedFile)
        onRejected: host.service.finish(requestId, "")
    }

    // A modal dialog that answers its request once, when it closes.
    component AwaitedDialog: CommonDialog {
        id: awaited

        // `dismissible` is the frame's own: a second declaration here would hide it from the
        // frame's close policy.
        property QtObject service
        property int requestId: -1
        property var answer: undefined

        function answerWith(value) {
            answer = value;
            close();
        }

        // A new request replaces the open one, which ends with none.
        function take(id) {
            const previous = requestId;
            requestId = -1;
            if (previous >= 0) {
                awaited.service.finishDialog(previous, undefined);
                close();
            }
            answer = undefined;
            requestId = id;
        }

        onClosed: {
            const id = requestId;
            requestId = -1;
            if (id >= 0)
                awaited.service.finishDialog(id, answer);
        }
    }

    AwaitedDialog {
        id: message

        service: host.service
        property string text
        property string cancelText
        property bool cancelable: false
        property string confirmText
        property string confirmStyle: "text"
        // Styled pieces of the body ({text, underline, primaryColor}); when given, they are
        // drawn instead of the text, each as plain text.
        property var runs: []

        ScrollView {
            objectName: "messageBox"
            implicitWidth: 300
            implicitHeight: Math.min(200, message.runs.length > 0 ? messageRuns.implicitHeight : messageText.implicitHeight)
            clip: true

            TextEdit {
                id: messageText
                visible: message.runs.length === 0
                width: 300
                text: message.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 16
                color: message.Material.foreground
            }

            Flow {
                id: messageRuns
                objectName: "messageRuns"
                visible: message.runs.length > 0
                width: 300

                Repeater {
                    model: message.runs

                    Text {
                        width: Math.min(implicitWidth, 300)
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font.pixelSize: 16
                        font.underline: modelData.underline
                        color: modelData.primaryColor ? message.Material.accent : message.Material.foreground
                    }
                }
            }
        }

        actions: [
            Button {
                objectName: "cancelButton"
                visible: message.cancelable
                flat: true
                text: message.cancelText
                onClicked: message.answerWith(false)
            },
            Button {
                objectName: "confirmButton"
                readonly property bool destructive: message.confirmStyle === "destructive"
                flat: message.confirmStyle === "text"
                highlighted: !flat
                text: message.confirmText
                Material.accent: destructive ? host.errorColor : message.Material.accent
                Material.foreground: destructive ? host.errorContentColor : message.Material.foreground
                onClicked: message.answerWith(true)
            }
        ]
    }

    AwaitedDialog {
        id: updating

        service: host.service
        property var messages: []
        property string confirmText

        ListView {
            objectName: "updatingList"
            implicitWidth: 300
            implicitHeight: Math.min(200, contentHeight + topMargin + bottomMargin)
            topMargin: 4
            bottomMargin: 4
            clip: true
            model: updating.messages
            delegate: ItemDelegate {
                id: row
                required property var modelData
                width: ListView.view.width
                contentItem: Column {
                    Label { text: row.modelData.label; textFormat: Text.PlainText; font.pixelSize: 16 }
                    Label { text: row.modelData.message; textFormat: Text.PlainText; opacity: 0.7; wrapMode: Text.Wrap; width: parent.width }
                }
            }
        }

        actions: [
            Button {
                objectName: "updatingConfirmButton"
                flat: true
                text: updating.confirmText
                onClicked: updating.answerWith(true)
            }
        ]
    }

    AwaitedDialog {
        id: common

        service: host.service
        Loader {
            id: commonContent
        }
        // The content calls this with the value the caller receives.
        function closeWith(value) {
            answerWith(value);
        }
    }

    // Work under way: only its caller closes it, through progressClosed.
    CommonDialog {
        id: progress
        objectName: "progressDialog"

        property int requestId: -1
        property string text

        dismissible: false

        Row {
            spacing: 16

            // A small ring: three quarters of a circle of stroke 2.5, turning.
            Shape {
                objectName: "progressIndicator"
                width: 22
                height: 22
                antialiasing: true

                ShapePath {
                    strokeWidth: 2.5
                    strokeColor: progress.KitScope.roles.primary
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap

                    PathAngleArc {
                        centerX: 11
                        centerY: 11
                        radiusX: 9.75
                        radiusY: 9.75
                        startAngle: 0
                        sweepAngle: 270
                    }
                }

                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                    running: progress.visible
                }
            }

            Text {
                objectName: "progressText"
                anchors.verticalCenter: parent.verticalCenter
                text: progress.text
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: progress.KitScope.roles.onSurface
            }
        }
    }


    // Every route the host opened and not yet answered, by request id: {close(value)}.
    property var openRoutes: ({})

    // Loads `content` (a Component or URL) into `loader` with `properties`.
    function loadInto(loader, content, properties) {
        if (content && typeof content.createObject === "function") {
            loader.sourceComponent = content;
            for (const key in properties) {
                if (loader.item && key in loader.item)
                    loader.item[key] = properties[key];
            }
        } else {
            loader.setSource(content, properties);
        }
    }

    function answerRoute(id, value) {
        if (host.openRoutes[id] === undefined)
            return;
        delete host.openRoutes[id];
        host.service.finishDialog(id, value);
    }

    // A side or bottom sheet showing `content` with `properties` and a `route` to close it.
    component SheetRoute: QtObject {
        id: sheetRoute
        property int requestId: -1
        property int routeId: -1
        property var popup: null
        property var answer: undefined
        function close(value) {
            sheetRoute.answer = value;
            popup.close();
        }
    }

    Component {
        id: sideSheetComponent
        SideSheet {
            id: side
            property var route
            property var source
            property var sourceProperties: ({})
            Loader {
                id: sideContent
                width: side.width
                height: side.height
                Component.onCompleted: host.loadInto(sideContent, side.source, Object.assign({ "route": side.route, "type": "sideSheet" }, side.sourceProperties))
            }
            onClosed: {
                rootNavigator.routes.remove(side.route.routeId);
                host.answerRoute(side.route.requestId, side.route.answer);
                side.destroy();
            }
        }
    }

    Component {
        id: bottomSheetComponent
        BottomSheet {
            id: bottom
            property var route
            property var source
            property var sourceProperties: ({})
            Loader {
                id: bottomContent
                width: bottom.width
                Component.onCompleted: host.loadInto(bottomContent, bottom.source, Object.assign({ "route": bottom.route, "type": "bottomSheet" }, bottom.sourceProperties))
            }
            onClosed: {
                rootNavigator.routes.remove(bottom.route.routeId);
                host.answerRoute(bottom.route.requestId, bottom.route.answer);
                bottom.destroy();
            }
        }
    }

    Component {
        id: listInputPage
        ListInputPage {}
    }

    Component {
        id: sheetRouteComponent
        SheetRoute {}
    }

    Component {
        id: optionsComponent
        CommonDialog {
            id: options
            property var route
            property var texts: []
            property int current: -1
            contentLeftInset: 8
            contentRightInset: 8
            contentTopInset: 16
            contentBottomInset: 16
            OptionsList {
                id: optionRows
                width: parent ? parent.width : 0
                texts: options.texts
                current: options.current
                onChosen: index => options.route.close({ "index": index })
                onDismissed: options.route.close(undefined)
            }
            // The current option's top at the top of the view, unanimated, as far as the content allows.
            onOpened: options.scroller.contentY = Math.max(0, Math.min(optionRows.currentTop(),
                                                                       options.scroller.contentHeight - options.scroller.height))
            onClosed: {
                rootNavigator.routes.remove(options.route.routeId);
                host.answerRoute(options.route.requestId, options.route.answer);
                options.destroy();
            }
        }
    }

    Component {
        id: inputComponent
        InputDialog {
            id: inputDialog
            property var route
            validator: text => host.service.validateInput(inputDialog.route.requestId, text)
            onFinished: value => inputDialog.route.close(value)
            onClosed: {
                rootNavigator.routes.remove(inputDialog.route.routeId);
                host.answerRoute(inputDialog.route.requestId, inputDialog.route.answer);
                inputDialog.destroy();
            }
        }
    }

    // Opens route `id` as `form` ("page", "sideSheet", "bottomSheet").
    function openView(id, form, request) {
        const name = request.name || form;
        if (form === "page") {
            const route = { "requestId": id, "close": value => rootNavigator.pop(value) };
            host.openRoutes[id] = route;
            rootNavigator.push(request.content, Object.assign({ "route": route, "type": "page" }, request.properties || {}), name,
                               request.origin || null)
                .then(value => host.answerRoute(id, value));
            return;
        }
        const route = sheetRouteComponent.createObject(host, { "requestId": id });
        route.routeId = rootNavigator.routes.push(name);
        host.openRoutes[id] = route;
        const component = form === "bottomSheet" ? bottomSheetComponent : sideSheetComponent;
        const extra = form === "bottomSheet" ? { "scrollControlled": request.scrollControlled === true }
                                             : { "filter": request.blur !== false };
        route.popup = component.createObject(host, Object.assign({
            "route": route, "source": request.content, "sourceProperties": request.properties || {}
        }, extra));
        route.popup.open();
    }

    // Closes every dialog and sheet the host shows and every page above the first; each ends
    // without a value.
    function popToFirst() {
        for (const id in host.openRoutes) {
            const route = host.openRoutes[id];
            if (route.popup)
                route.close(undefined);
        }
        rootNavigator.popToFirst();
    }

    // Takes route `routeId` of the root navigator away, ending it without a value: a dialog or
    // sheet wherever it stands, a page only from the top. False when it cannot.
    function removeRoute(routeId) {
        for (const id in host.openRoutes) {
            const route = host.openRoutes[id];
            if (route.popup && route.routeId === routeId) {
                route.close(undefined);
                return true;
            }
        }
        if (rootNavigator.routes.topId() === routeId && rootNavigator.depth > 1) {
            rootNavigator.pop(undefined);
            return true;
        }
        return false;
    }

    function openDialog(id, component, name, properties) {
        const route = sheetRouteComponent.createObject(host, { "requestId": id });
        route.routeId = rootNavigator.routes.push(name);
        host.openRoutes[id] = route;
        route.popup = component.createObject(host, Object.assign({ "route": route }, properties));
        route.popup.open();
        return route.popup;
    }

    Connections {
        target: host.service

        function onRouteRequested(id, request) {
            switch (request.kind) {
            case "extend":
                host.openView(id, RouteChooser.extendForm(request.openAsPage === true), request);
                break;
            case "sheet":
                host.openView(id, RouteChooser.sheetForm(), request);
                break;
            case "page":
                host.openView(id, "page", request);
                break;
            case "options":
                host.openDialog(id, optionsComponent, "options", { "title": request.title, "texts": request.texts, "current": request.current });
                break;
            case "input": {
                const dialog = host.openDialog(id, inputComponent, "input", { "title": request.title, "resetValue": request.resetValue });
                dialog.field.text = request.value;
                dialog.field.label = request.label;
                break;
            }
            case "listInput":
                host.openView(id, "page", { "content": listInputPage, "name": request.name || "listInput",
                                           "properties": { "title": request.title, "items": request.items } });
                break;
            default:
                host.service.finishDialog(id, undefined);
            }
        }

        function onDialogRequested(id, kind, folder, fileName) {
            if (dialog.requestId >= 0 && dialog.visible) {
                host.service.finish(dialog.requestId, "");
            }
            dialog.requestId = id;
            dialog.currentFolder = folder;
            // Kinds: 0 open a file, 1 save a file, 2 pick an image.
            dialog.fileMode = kind === 1 ? FileDialog.SaveFile : FileDialog.OpenFile;
            dialog.nameFilters = kind === 2 ? [qsTr("Images (*.png *.jpg *.jpeg *.bmp *.gif *.webp)")] : [];
            if (kind === 1)
                dialog.selectedFile = folder + "/" + encodeURIComponent(fileName);
            dialog.open();
        }

        function onMessageRequested(id, request) {
            message.take(id);
            message.title = request.title;
            message.text = request.message;
            message.runs = request.runs !== undefined ? request.runs : [];
            message.cancelable = request.cancelText !== undefined;
            message.cancelText = request.cancelText !== undefined ? request.cancelText : "";
            message.confirmText = request.confirmText;
            message.confirmStyle = request.confirmStyle;
            message.dismissible = request.dismissible;
            message.open();
        }

        function onUpdatingMessagesRequested(id, request) {
            updating.take(id);
            updating.title = request.title;
            updating.confirmText = request.confirmText;
            updating.messages = request.messages;
            updating.open();
        }

        function onProgressRequested(id, request) {
            progress.requestId = id;
            progress.text = request.text;
            progress.open();
        }

        function onProgressClosed(id) {
            if (progress.requestId === id) {
                progress.requestId = -1;
                progress.close();
            }
        }

        function onToastRequested(bar) {
            MessageBars.showBar(bar);
        }

        function onCommonDialogRequested(id, request) {
            common.take(id);
            common.dismissible = request.dismissible;
            common.filter = request.filter;
            common.requestedContentWidth = request.contentWidth;
            commonContent.setSource(request.content, Object.assign({ dialog: common }, request.properties));
            common.open();
        }
    }
}
