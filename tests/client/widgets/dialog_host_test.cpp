/*
 * Runs the QML DialogHost against a real QmlDialogService and checks what the user sees and what
 * the caller gets back. Small coroutines start a request and store its answer when it ends;
 * meanwhile the test finds the dialog's items, clicks or types, and polls with waitUntil until the
 * answer arrives. Besides answers, the cases check that taps do not leak through a modal dialog,
 * that the barrier blurs the right content, and that destroying the host ends a pending request.
 * Items appear and move with transitions, so the tests wait for a settled state before they click
 * or grab pixels.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include "support/harness.h"
#include "support/quick_items.h"
#include "support/widgets_qml_rig.h"
#include "support/xcb_child.h"
#include "widgets/qml_dialog_service.h"

namespace {

using Choice = std::optional<std::optional<QString>>;

// The outer optional of Choice says whether the task has finished, the inner one whether a path
// was chosen. The folder is taken by value so that it lives in the coroutine frame across the
// suspension; service and out are plain pointers and must stay valid until the task ends.
QCoro::Task<void> saveInto(QmlDialogService* service, QString folder, Choice* out) {
    *out = co_await service->saveFile(std::move(folder), QStringLiteral("backup 1.zip"));
}

// The host as the main window holds it, from the screen kit.
constexpr auto WINDOW_WITH_HOST = R"(
import QtQuick
import Vemra.Widgets
Window {
    id: root
    required property QtObject service
    property alias host: host
    DialogHost { id: host; service: root.service }
}
)";

// The QML text itself comes from setData; this URL only gives the base against which its relative
// names resolve.
QUrl windowUrl() {
    return QUrl::fromLocalFile(QStringLiteral(VEMRA_APP_QML_DIR "/TestWindow.qml"));
}

TEST(DialogHost, OpensTheAskedDialogAndAnswersTheService) {
    sharedWidgetsRig();
    QmlDialogService service;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(WINDOW_WITH_HOST, windowUrl());
    // The service property is required in the QML, so it must be passed at creation; setting it
    // afterwards would be too late and creation would fail.
    std::unique_ptr<QObject> window(
        component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    QObject* host = window->property("host").value<QObject*>();
    ASSERT_NE(host, nullptr);

    QTemporaryDir folder;
    Choice saved;
    // The coroutine runs inside this call until it first suspends, so the request has been made by
    // the time the host's children are searched.
    auto task = saveInto(&service, folder.path(), &saved);
    QObject* dialog = nullptr;
    for (QObject* child : host->children()) {
        // The class is matched by part of its name, since the test has no C++ type for the dialog;
        // if several children match, the last one is used.
        if (QString::fromLatin1(child->metaObject()->className()).contains(QStringLiteral("FileDialog"))) {
            dialog = child;
        }
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder.path()));
    EXPECT_EQ(dialog->property("selectedFile").toUrl().fileName(), QStringLiteral("backup 1.zip"));

    // Accepting through the meta object stands in for the user's confirmation, without depending
    // on the dialog's buttons.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    // value_or turns an answer without a path into an empty string, so that case fails the
    // comparison instead of reading an empty optional.
    EXPECT_EQ(saved->value_or(QString()), folder.filePath(QStringLiteral("backup 1.zip")));
}

}  // namespace

namespace {

using Text = std::optional<std::optional<QString>>;
using Value = std::optional<std::optional<QVariant>>;

// The answer is shared with the task, so a case that fails midway leaves the task nothing dead to
// write into when the service's end completes it.
QCoro::Task<void> inputInto(QmlDialogService* service, InputRequest request, std::shared_ptr<Text> out) {
    *out = co_await service->showInput(std::move(request));
}

// One optional is enough here: OptionsResult carries its own chosen flag, so the optional only
// says whether the task has finished.
QCoro::Task<void> optionsInto(QmlDialogService* service, OptionsRequest request, std::shared_ptr<std::optional<OptionsResult>> out) {
    *out = co_await service->showOptions(std::move(request));
}

// Value has three states: empty while the task waits, holding an empty optional after a dismissal,
// and holding a QVariant when the dialog returned one.
QCoro::Task<void> commonInto(QmlDialogService* service, CommonDialogRequest request, std::shared_ptr<Value> out) {
    *out = co_await service->showCommonDialog(std::move(request));
}

// Opening a dialog on xcb compiles its effects first: on a loaded machine that takes seconds.
constexpr std::chrono::milliseconds SHOWN_DEADLINE = std::chrono::seconds(30);

// The content is red left of x = 380 and blue right of it, which gives the blur test a sharp
// border to sample. contentTaps counts the taps that get through to the content.
constexpr auto SHOWN_WINDOW_WITH_HOST = R"(
import QtQuick
import Vemra.Widgets
Window {
    id: root
    width: 760; height: 760; visible: true
    required property QtObject service
    property alias host: host
    property alias content: content
    property int contentTaps: 0
    Item {
        id: content
        anchors.fill: parent
        Rectangle { x: 0; y: 0; width: 380; height: 760; color: "#FF0000" }
        Rectangle { x: 380; y: 0; width: 380; height: 760; color: "#0000FF" }
        TapHandler { onTapped: root.contentTaps++ }
    }
    DialogHost { id: host; service: root.service; backdrop: content }
}
)";

// Shows the window for real, so that clicks, key presses and grabs work on it. A test gets its
// items through part and must wait for those that exist only while a dialog is open.
class ShownHostTest : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal, so the test body does not run with a missing window.
    void SetUp() override {
        sharedWidgetsRig();
        engine.addImportPath(QStringLiteral("qrc:/"));
        component.setData(SHOWN_WINDOW_WITH_HOST, windowUrl());
        window.reset(component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        quickWindow = qobject_cast<QQuickWindow*>(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(quickWindow, int(SHOWN_DEADLINE.count())));
    }
    // Searches the whole item tree again on each call and gives null while no item has that name.
    // Tests use it inside waitUntil for this reason.
    QQuickItem* part(const char* name) { return findNamedItem(quickWindow->contentItem(), QString::fromLatin1(name)); }
    // Maps the item's centre to scene coordinates at the moment of the call, so the item must be
    // non-null and already in its final place.
    void click(QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(quickWindow, Qt::LeftButton, {}, centre.toPoint());
    }

    // Members are destroyed in reverse order: the window and its host go first, while the service
    // and engine they use are still alive. Keep the window declared after them.
    QmlDialogService service;
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> window;
    // Not owned; it points at the object held by window and dangles once that is reset.
    QQuickWindow* quickWindow = nullptr;
};

TEST_F(ShownHostTest, InputDialogValidatesSubmitsAndResets) {
    auto answer = std::make_shared<Text>();
    // The field starts with "a.txt", and "backup.zip" is the value offered by reset. The validator
    // returns an empty string to accept the text, or the message to show when it refuses it.
    InputRequest request{QStringLiteral("File"), QStringLiteral("a.txt"), QStringLiteral("Name"), QStringLiteral("backup.zip"),
                         [](const QString& text) { return text.endsWith(QStringLiteral(".zip")) ? QString() : QStringLiteral("zip only"); }};
    inputInto(&service, request, answer);
    QQuickItem* submit = nullptr;
    // The lookup is repeated and stored inside the predicate because the button may not exist yet
    // when the wait begins.
    ASSERT_TRUE(waitUntil([&] { return (submit = part("inputSubmit")) != nullptr && submit->isVisible(); }));
    EXPECT_EQ(submit->property("text").toString(), QStringLiteral("Submit"));
    QQuickItem* reset = part("inputReset");
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->isVisible());

    click(submit);  // "a.txt" is refused: the dialog stays with the message
    QQuickItem* error = part("inputError");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("zip only"));
    EXPECT_FALSE(answer->has_value());

    QQuickItem* field = part("inputField");
    field->setProperty("text", QStringLiteral("backup.zip"));
    EXPECT_TRUE(waitUntil([&] { return !reset->isVisible(); }));  // equal to the reset value
    field->setProperty("text", QStringLiteral("b.zip"));
    // The Return key goes to the item with active focus, and setting the text property does not
    // move focus to the field.
    field->forceActiveFocus();
    QTest::keyClick(quickWindow, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    // The first star goes through the shared pointer and the second opens the outer optional,
    // leaving the dialog's answer to compare.
    EXPECT_EQ(**answer, std::optional<QString>(QStringLiteral("b.zip")));

    // Cleared so that the wait below cannot succeed on the answer of the first round.
    answer->reset();
    inputInto(&service, request, answer);
    // The pointer is looked up again, because the item from the first dialog may no longer be the
    // one on show. Clicking it answers with the reset value at once, with no click on submit.
    ASSERT_TRUE(waitUntil([&] { return (reset = part("inputReset")) != nullptr && reset->isVisible(); }));
    click(reset);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::optional<QString>(QStringLiteral("backup.zip")));
}

// The content's pointer handlers would see a tap that the dialog above them takes.
TEST_F(ShownHostTest, ATapInAModalDialogDoesNotReachTheContentBelow) {
    auto answer = std::make_shared<std::optional<OptionsResult>>();
    optionsInto(&service, OptionsRequest{QStringLiteral("Language"), {QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("a")},
                answer);
    auto* content = window->property("content").value<QQuickItem*>();
    QQuickItem* option = nullptr;
    // A visible option is not enough: the barrier must have reached full opacity, so that the
    // click falls on an open dialog and not on one still fading in.
    ASSERT_TRUE(waitUntil([&] {
        option = part("option1");
        QQuickItem* barrier = part("barrier");
        return option != nullptr && option->isVisible() && barrier != nullptr && barrier->opacity() == 1;
    }, SHOWN_DEADLINE));
    click(option);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ((*answer)->value, std::optional<QVariant>(QStringLiteral("b")));
    // The tap count is read after the barrier has gone, which gives a tap that leaked through time
    // to be counted.
    ASSERT_TRUE(waitUntil([&] { return part("barrier") == nullptr; }, SHOWN_DEADLINE));
    EXPECT_EQ(window->property("contentTaps").toInt(), 0);
    // Closed, the content takes taps again.
    EXPECT_TRUE(content->isEnabled());
    // The point (5, 5) lies in the red half of the content, and the count of exactly 1 shows that
    // the earlier click on the option was not added.
    QTest::mouseClick(quickWindow, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(waitUntil([&] { return window->property("contentTaps").toInt() == 1; }));
}

TEST_F(ShownHostTest, TheBarrierBlursWhatLiesBehindUnlessFilterIsOff) {
    VEMRA_RUN_ON_XCB(XcbGraphics::openGl);  // the effects need a graphics API
    // Both passes use the same window and host, so each must leave the dialog fully hidden before
    // the next request starts.
    for (const bool filter : {true, false}) {
        auto answer = std::make_shared<Value>();
        CommonDialogRequest request;
        request.filter = filter;
        commonInto(&service, request, answer);
        QObject* dialog = window->property("host").value<QObject*>()->property("commonDialog").value<QObject*>();
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, SHOWN_DEADLINE));
        // Grabbed only once the dialog reports opened, since a frame taken during the transition
        // could show a partial effect.
        const QImage shot = quickWindow->grabWindow();
        const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS");
        // Images are written only when the variable names a folder; the checks below do not depend
        // on them.
        if (!path.isEmpty()) {
            shot.save(path + (filter ? QStringLiteral("/barrier-blur.png") : QStringLiteral("/barrier-plain.png")));
        }
        // At the red/blue border the blur mixes both colours; unblurred, each side keeps its own.
        const QColor left = shot.pixelColor(376 * shot.width() / 760, 5);
        // The samples lie four units either side of the border at 380. Scaling by the image width
        // allows for a high-density screen: in an image 1520 pixels wide, 376 and 384 become 752
        // and 768.
        const QColor right = shot.pixelColor(384 * shot.width() / 760, 5);
        // The left side is pure red and the right side pure blue, so blue on the left or red on
        // the right can only have come across the border.
        if (filter) {
            EXPECT_GT(left.blue(), 10) << "left " << left.name().toStdString();
            EXPECT_GT(right.red(), 10) << "right " << right.name().toStdString();
        } else {
            EXPECT_LT(left.blue(), 5);
            EXPECT_LT(right.red(), 5);
        }
        QTest::mouseClick(quickWindow, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }, SHOWN_DEADLINE));
        // A tap on the barrier finishes the task, so the outer optional is set, but it carries no
        // value.
        EXPECT_FALSE((*answer)->has_value());
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }, SHOWN_DEADLINE));
    }
}

TEST_F(ShownHostTest, AHostDestroyedWhileWaitingEndsTheTaskWithNone) {
    auto answer = std::make_shared<Value>();
    commonInto(&service, CommonDialogRequest{}, answer);
    QObject* dialog = window->property("host").value<QObject*>()->property("commonDialog").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    // Destroys the host with the request still open. The next check does not wait, so the task
    // must be completed during the destruction itself; quickWindow and dialog must not be used
    // from here on.
    window.reset();
    ASSERT_TRUE(answer->has_value());
    EXPECT_FALSE((*answer)->has_value());
    EXPECT_FALSE(service.hasNavigator());
}

}  // namespace

namespace {

// The host as the main window places it: beside the screens, in one area below the overlay that
// also holds the host's pages. The screens are one tappable row that fills them.
constexpr auto HOST_BESIDE_A_ROW = R"(
import QtQuick
import Vemra.Widgets
Window {
    id: root
    width: 760; height: 760; visible: true
    required property QtObject service
    property int rowTaps: 0
    Item {
        id: area
        anchors.fill: parent
        Item {
            id: screens
            anchors.fill: parent
            Rectangle { anchors.fill: parent; color: "#FF0000" }
            ListItem {
                objectName: "rowBehind"
                anchors.fill: parent
                title: "behind"
                onTap: () => root.rowTaps += 1
            }
        }
        DialogHost { objectName: "host"; service: root.service; backdrop: screens; behind: area }
    }
}
)";

QCoro::Task<void> chooseInto(QmlDialogService* service, OptionsRequest request, std::shared_ptr<std::optional<OptionsResult>> out) {
    *out = co_await service->showOptions(std::move(request));
}

// The task stays suspended while the page is on the navigator. The blur test never pops its page,
// so the shared pointer is what keeps the answer alive for a write at teardown.
QCoro::Task<void> pushInto(QmlDialogService* service, PageRequest request, std::shared_ptr<Value> out) {
    *out = co_await service->push(std::move(request));
}

// Sets up like ShownHostTest, including the member order that destroys the window before the
// service. Here the host sits beside a tappable row, and the window's rowTaps property tells
// whether a tap reached that row.
class HostBesideARowTest : public ::testing::Test {
protected:
    void SetUp() override {
        sharedWidgetsRig();
        engine.addImportPath(QStringLiteral("qrc:/"));
        component.setData(HOST_BESIDE_A_ROW, windowUrl());
        window.reset(component.createWithInitialProperties({{QStringLiteral("service"), QVariant::fromValue(&service)}}));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        quickWindow = qobject_cast<QQuickWindow*>(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(quickWindow, int(SHOWN_DEADLINE.count())));
    }
    QQuickItem* part(const char* name) { return findNamedItem(quickWindow->contentItem(), QString::fromLatin1(name)); }
    // Takes a point in window coordinates; the window is 760 by 760, so (5, 5) is a corner well
    // away from a centred dialog.
    void clickAt(QPoint point) { QTest::mouseClick(quickWindow, Qt::LeftButton, {}, point); }
    int rowTaps() const { return window->property("rowTaps").toInt(); }

    QmlDialogService service;
    QQmlEngine engine;
    QQmlComponent component{&engine};
    std::unique_ptr<QObject> window;
    QQuickWindow* quickWindow = nullptr;
};

// A modal dialog takes every tap over what lies behind it: a chosen option, and a tap on the
// barrier that dismisses it, reach no row underneath; once it has closed the row takes taps again.
TEST_F(HostBesideARowTest, ADialogTakesTheTapsOverTheRowBehindIt) {
    VEMRA_RUN_ON_XCB();  // real pointer delivery, as a user's click takes it
    // This first tap proves that the row reacts, so a count that later stays at 1 means that the
    // dialog held the tap back.
    clickAt(QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return rowTaps() == 1; }));

    auto chosen = std::make_shared<std::optional<OptionsResult>>();
    // Values and titles are matched by position and items are named from zero: option1 is the
    // second entry, titled "two", with the value 2.
    chooseInto(&service, OptionsRequest{QStringLiteral("Pick"), {1, 2}, {QStringLiteral("one"), QStringLiteral("two")}, 1}, chosen);
    QQuickItem* option = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (option = part("option1")) != nullptr && option->isVisible(); }, SHOWN_DEADLINE));
    QQuickItem* frame = option;
    // Opening transitions act on the popup's item, not on the option inside it, so the loop climbs
    // to that ancestor. Its class is private to Qt and is therefore matched by name; frame ends as
    // null if there is none.
    while (frame != nullptr && !frame->inherits("QQuickPopupItem")) {
        frame = frame->parentItem();
    }
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(waitUntil([&] { return frame->opacity() == 1.0 && frame->scale() == 1.0; }, SHOWN_DEADLINE));  // in place
    // The position is worked out after the scale has settled at 1, because a popup still growing
    // would map the option's centre to a different point.
    clickAt(option->mapToScene(QPointF(option->width() / 2, option->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return chosen->has_value(); }, SHOWN_DEADLINE));
    EXPECT_TRUE((*chosen)->chosen);
    EXPECT_EQ((*chosen)->value, std::optional<QVariant>(2));
    EXPECT_EQ(rowTaps(), 1);

    chosen->reset();
    chooseInto(&service, OptionsRequest{QStringLiteral("Pick"), {1, 2}, {QStringLiteral("one"), QStringLiteral("two")}, 1}, chosen);
    ASSERT_TRUE(waitUntil([&] { return (option = part("option1")) != nullptr && option->isVisible(); }, SHOWN_DEADLINE));
    clickAt(QPoint(5, 5));  // on the barrier
    ASSERT_TRUE(waitUntil([&] { return chosen->has_value(); }, SHOWN_DEADLINE));
    // A dismissal also delivers a result, so has_value alone does not tell it from a choice; the
    // chosen flag does.
    EXPECT_FALSE((*chosen)->chosen);
    EXPECT_EQ(rowTaps(), 1);
    // The answer can arrive before the popup has left the scene, and until then its barrier could
    // take the next tap.
    ASSERT_TRUE(waitUntil([&] { return part("option1") == nullptr; }, SHOWN_DEADLINE));
    clickAt(QPoint(5, 5));
    EXPECT_TRUE(waitUntil([&] { return rowTaps() == 2; }));
}

// Over a page pushed on the host's navigator the barrier blurs that page, not the screens below it.
TEST_F(HostBesideARowTest, TheBarrierBlursThePagePushedOverTheScreens) {
    VEMRA_RUN_ON_XCB(XcbGraphics::openGl);  // the effects need a graphics API
    QTemporaryDir folder;
    QFile page(folder.filePath(QStringLiteral("GreenPage.qml")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("import QtQuick\nRectangle { objectName: \"greenPage\"; color: \"#00FF00\" }\n");
    // Closing flushes the text to disk before the engine loads the page by its URL.
    page.close();
    auto pushed = std::make_shared<Value>();
    pushInto(&service, PageRequest{QUrl::fromLocalFile(page.fileName()), {}, QStringLiteral("/green")}, pushed);
    QQuickItem* green = nullptr;
    // At full opacity the green page covers the red screens completely, so red found later cannot
    // be a remnant of the page's transition.
    ASSERT_TRUE(waitUntil([&] { return (green = part("greenPage")) != nullptr && green->opacity() == 1.0; }, SHOWN_DEADLINE));

    auto answer = std::make_shared<Value>();
    commonInto(&service, CommonDialogRequest{}, answer);
    QObject* dialog = part("host")->property("commonDialog").value<QObject*>();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }, SHOWN_DEADLINE));
    const QImage shot = quickWindow->grabWindow();
    if (const QString path = qEnvironmentVariable("VEMRA_KIT_SHOTS"); !path.isEmpty()) {
        shot.save(path + QStringLiteral("/barrier-over-page.png"));
    }
    const QColor corner = shot.pixelColor(5, 5);
    // The page is pure green and the screens are pure red. A barrier that sampled the screens
    // would bring in red, while the low limit of 100 for green leaves room for the barrier to dim
    // the page.
    EXPECT_GT(corner.green(), 100) << corner.name().toStdString();
    EXPECT_LT(corner.red(), 10) << corner.name().toStdString();
    clickAt(QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }, SHOWN_DEADLINE));
    // The row lies below both the page and the barrier, so the tap that dismissed the dialog must
    // not have reached it.
    EXPECT_EQ(rowTaps(), 0);
}

}  // namespace
