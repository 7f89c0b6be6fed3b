#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/record.h"

// One styled piece of a message body, drawn as plain text.
struct MessageRun {
    QString text;
    bool underline = false;
    bool primaryColor = false;  // in the theme's primary colour
    bool operator==(const MessageRun&) const = default;
};

// A message dialog as the host draws it: the title, the message as selectable plain text in a
// box 300 px wide and at most 200 px high, and its buttons (cancel first, then confirm).
struct MessageDialogRequest {
    enum class ConfirmStyle {
        text,         // a text button
        filled,       // a filled button
        destructive,  // a filled button in the error colours
    };
    QString title;
    QString message;
    // When not empty, the body drawn instead of `message` (which then holds the runs' joined
    // text), each run as plain text with its own style.
    std::vector<MessageRun> runs;
    std::optional<QString> cancelText;  // none: no cancel button
    QString confirmText;
    ConfirmStyle confirmStyle = ConfirmStyle::text;
    bool dismissible = true;  // a tap on the barrier closes it with none
};

// One failed entry of a batch update of profiles or providers.
struct UpdatingMessage {
    QString label;
    QString message;
    bool operator==(const UpdatingMessage&) const = default;
};

template <>
struct record::Schema<UpdatingMessage> {
    static constexpr std::string_view name = "UpdatingMessage";
    static const auto& fields() {
        static const auto f = std::tuple{field("label", &UpdatingMessage::label).notInJson(),
                                         field("message", &UpdatingMessage::message).notInJson()};
        return f;
    }
};

// The list of update messages shown after updating all profiles or providers.
struct UpdatingMessagesRequest {
    QString title;
    QString confirmText;
    std::vector<UpdatingMessage> messages;
};

// A dialog whose content is a QML component; the content closes it with a value through the
// host's close(value).
struct CommonDialogRequest {
    QUrl content;
    QVariantMap properties;
    bool dismissible = true;
    bool filter = true;  // blur what lies behind the barrier
    // The content's width where it is wider than the frame's usual one (within the view's
    // margins); 0 keeps the frame's.
    double contentWidth = 0;
};

// A view of a QML component that the host shows as a page, a sheet or a side sheet (its form
// decided by the host from the layout); the view closes with a value through its `route`'s
// close(value). `name` names its route on the navigator.
struct ExtendRequest {
    QUrl content;
    QVariantMap properties;
    QString name;
    bool blur = true;         // blur what lies behind a side sheet
    bool openAsPage = false;  // a page even where a side sheet would do
};

// A sheet: the blurred side sheet on wide views, a modal bottom sheet on narrow ones.
struct SheetRequest {
    QUrl content;
    QVariantMap properties;
    QString name;
    bool scrollControlled = false;  // a bottom sheet may take the whole height
};

// A page pushed on the root navigator.
struct PageRequest {
    QUrl content;
    QVariantMap properties;
    QString name;
};

// One value out of `options` (an invalid QVariant stands for the none option), each shown as
// its text in `texts`; `current` is marked and scrolled to the top.
struct OptionsRequest {
    QString title;
    QVariantList options;
    QStringList texts;
    QVariant current;
};

// How an options dialog ended: `chosen` with the option (none for the none option), or
// dismissed (a tap outside, or on the current option's radio).
struct OptionsResult {
    bool chosen = false;
    std::optional<QVariant> value;
};

// One text edited in a dialog: `validator` answers a message for a refused text, an empty
// text for an accepted one; Reset shows while `resetValue` is given and differs.
struct InputRequest {
    QString title;
    QString value;
    QString label;
    std::optional<QString> resetValue;
    std::function<QString(const QString&)> validator;
};

// A list of texts edited on a page of its own; the page closes with the edited list.
struct ListInputRequest {
    QString title;
    QStringList items;
    QString name;
};

// A modal dialog that shows work under way: a small circular progress indicator and `text`.
// Neither a tap outside nor the back action closes it; its caller does, through its handle.
struct ProgressDialogRequest {
    QString text;
};

// Closes the dialog it was given for; once is enough, later calls do nothing. It stays usable
// after whoever showed the dialog has gone.
class DialogHandle {
public:
    virtual ~DialogHandle() = default;
    virtual void close() = 0;
};

// A floating message bar: plain text for `duration`, on `color`, with corners of `radius`.
struct ToastRequest {
    QString text;
    QColor color;
    std::chrono::milliseconds duration{2000};
    double radius = 10;
};

// Raised to the caller of a dialog while no host (root navigator) can show it.
class NoNavigatorError : public std::runtime_error {
public:
    NoNavigatorError() : std::runtime_error("no root navigator to show the dialog") {}
};

// The dialogs that code awaits. The screens implement them (QmlDialogService and its QML host);
// tests answer with a fake. Each call opens one dialog and ends when the user closes it: with
// the chosen path or answer, or none when the user cancels or taps the barrier. The file
// dialogs never fail; the message dialogs fail with NoNavigatorError while no host is there
// (which is all this base class offers).
class DialogService {
public:
    virtual ~DialogService() = default;

    // A file-open dialog for one file, starting in `folder`.
    virtual QCoro::Task<std::optional<QString>> openFile(QString folder) = 0;
    // A save dialog starting in `folder` that proposes `fileName`.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString folder, QString fileName) = 0;
    // A file-open dialog for one image, starting in `folder`.
    virtual QCoro::Task<std::optional<QString>> pickImage(QString folder) = 0;

    // Whether a host is there to show message dialogs and status messages.
    virtual bool hasNavigator() const { return false; }
    // True when confirmed, false when cancelled, none when dismissed.
    virtual QCoro::Task<std::optional<bool>> showMessage(MessageDialogRequest request);
    // True when confirmed, none when dismissed.
    virtual QCoro::Task<std::optional<bool>> showUpdatingMessages(UpdatingMessagesRequest request);
    // The value the content closed it with; none when dismissed.
    virtual QCoro::Task<std::optional<QVariant>> showCommonDialog(CommonDialogRequest request);
    // The value the view closed with; none when dismissed or closed without one.
    virtual QCoro::Task<std::optional<QVariant>> showExtend(ExtendRequest request);
    virtual QCoro::Task<std::optional<QVariant>> showSheet(SheetRequest request);
    virtual QCoro::Task<std::optional<QVariant>> push(PageRequest request);
    virtual QCoro::Task<OptionsResult> showOptions(OptionsRequest request);
    // The accepted text (or the reset value); none when dismissed.
    virtual QCoro::Task<std::optional<QString>> showInput(InputRequest request);
    // The edited list; none when the page went without one.
    virtual QCoro::Task<std::optional<QStringList>> editList(ListInputRequest request);
    // Shows the progress dialog at once and answers its handle.
    virtual std::shared_ptr<DialogHandle> showProgress(ProgressDialogRequest request);
    // Shows the message bar; without a host it is dropped.
    virtual void showToast(ToastRequest request);
};
