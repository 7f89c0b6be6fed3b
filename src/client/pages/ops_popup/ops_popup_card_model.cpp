/*
 * Holds the state one popup card draws and passes its events to the host through the operations
 * given at construction. Closing and acting go out at once, while image failures and the displayed
 * report wait in `_waiting` until a frame is swapped or the fallback timer fires. The host must
 * call `start` for frames to be heard; after that `imageReady` or `imageFailed` carries on for a
 * card with an image.
 */
#include "pages/ops_popup/ops_popup_card_model.h"

#include <QtCore/QPointer>
#include <QtQuick/QQuickWindow>

#include "common/async/detached.h"
#include "common/clock.h"
#include "common/string_extension.h"

OpsPopupCardModel::OpsPopupCardModel(Clock& clock, const OpsPopup& popup, QString imageSource, double imageRatio,
                                     bool hasLink, Operations operations, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _popup(popup),
      _imageSource(std::move(imageSource)),
      _imageRatio(imageRatio),
      _hasLink(hasLink),
      _ops(std::move(operations)) {}

OpsPopupCardModel::~OpsPopupCardModel() = default;

void OpsPopupCardModel::setSpace(double maxWidth, double maxHeight) {
    const auto layout = ops_popup_rules::cardLayout(maxWidth, maxHeight, _imageRatio, imageShown());
    if (layout != _layout) {
        _layout = layout;
        emit changed();
    }
}

void OpsPopupCardModel::start(QObject* window) {
    if (auto* quick = qobject_cast<QQuickWindow*>(window)) {
        // Frames are swapped on the render thread: heard here on the loop.
        connect(quick, &QQuickWindow::frameSwapped, this, &OpsPopupCardModel::frameSwapped, Qt::QueuedConnection);
    }
    if (_imageSource.isEmpty()) {
        reportDisplayedAfterFrame();
    }
}

void OpsPopupCardModel::imageReady() {
    if (imageShown()) {
        reportDisplayedAfterFrame();
    }
}

QString OpsPopupCardModel::title() const { return StringExtension::shownName(_popup.title); }

QString OpsPopupCardModel::buttonText() const { return StringExtension::shownName(_popup.buttonText); }

void OpsPopupCardModel::imageFailed() {
    if (_imageFailed || _imageSource.isEmpty()) {
        return;
    }
    // Two failures can be queued before one frame, hence the second test of the flag inside. A
    // card with a title goes on as text, and its displayed report waits for yet another frame, the
    // one drawn without the image. A card without a title is never reported from here.
    afterFrame([this] {
        if (_imageFailed) {
            return;
        }
        _imageFailed = true;
        _layout.imageHeight = 0;
        emit changed();
        if (_ops.imageError) {
            _ops.imageError();
        }
        if (!_popup.title.isEmpty()) {
            reportDisplayedAfterFrame();
        }
    });
}

void OpsPopupCardModel::reportDisplayedAfterFrame() {
    if (_displayedReported) {
        return;
    }
    // Set when the report is queued, not when it runs, so a repeated `imageReady` queues nothing
    // more.
    _displayedReported = true;
    afterFrame([this] {
        if (_ops.displayed) {
            _ops.displayed();
        }
    });
}

void OpsPopupCardModel::afterFrame(std::function<void()> work) {
    _waiting.push_back(std::move(work));
    // One timer serves all the waiting work; the next frame drops it.
    if (!_fallback) {
        _fallback = _clock.singleShot(FRAME_FALLBACK, [this] { frameSwapped(); });
    }
}

void OpsPopupCardModel::frameSwapped() {
    _fallback.reset();
    const QPointer<OpsPopupCardModel> self(this);
    // The list is emptied first, so work queued by the running work waits for the next frame
    // instead of joining this round.
    auto waiting = std::exchange(_waiting, {});
    for (auto& work : waiting) {
        if (!self) {
            return;  // an operation closed the card
        }
        work();
    }
}

void OpsPopupCardModel::close() {
    if (_ops.close) {
        _ops.close();
    }
}

void OpsPopupCardModel::act() {
    if (_acting || !_ops.act) {
        return;
    }
    detached(_act());
}

QCoro::Task<void> OpsPopupCardModel::_act() {
    const QPointer<OpsPopupCardModel> self(this);
    // Set before the first wait, so a second press meets the guard in `act`. It is cleared after
    // success and failure alike, but only while the card still exists, since the act may close it.
    _acting = true;
    try {
        auto acting = _ops.act();
        co_await std::move(acting);
    } catch (...) {
        if (self) {
            self->_acting = false;
        }
        throw;
    }
    if (self) {
        self->_acting = false;
    }
}
