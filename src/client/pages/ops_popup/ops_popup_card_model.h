#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "account/ops_popup.h"
#include "pages/ops_popup/ops_popup_rules.h"

class Clock;
class Timer;

// One server-driven popup's card: its texts, its geometry in the space the dialog offers, the
// state of its image, when it reports itself displayed, and the guard that keeps a second press
// from acting twice. The host makes one per presented popup and drops it when the popup's route
// closes; whatever is still waiting for a frame then never runs. On the event loop.
class OpsPopupCardModel : public QObject {
    Q_OBJECT
    // Server texts, drawn as plain text.
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString body READ body CONSTANT)
    Q_PROPERTY(QString buttonText READ buttonText CONSTANT)
    Q_PROPERTY(bool closable READ closable CONSTANT)
    // Whether a tap on the image acts.
    Q_PROPERTY(bool hasLink READ hasLink CONSTANT)
    // The preloaded image's source; empty without one.
    Q_PROPERTY(QString imageSource READ imageSource CONSTANT)
    // Whether the image box is drawn: an image was given and it has not failed.
    Q_PROPERTY(bool imageShown READ imageShown NOTIFY changed)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY changed)
    Q_PROPERTY(double imageHeight READ imageHeight NOTIFY changed)
    Q_PROPERTY(double maxCardHeight READ maxCardHeight NOTIFY changed)

public:
    // A frame that never comes (nothing renders) lets waiting work run after this.
    static constexpr std::chrono::milliseconds FRAME_FALLBACK{250};

    // What the card hands to its host.
    struct Operations {
        std::function<void()> close;
        std::function<QCoro::Task<void>()> act;
        std::function<void()> displayed;
        std::function<void()> imageError;
    };

    // `imageSource` empty: shown without image.
    OpsPopupCardModel(Clock& clock, const OpsPopup& popup, QString imageSource, double imageRatio, bool hasLink,
                      Operations operations, QObject* parent = nullptr);
    ~OpsPopupCardModel() override;

    // The title and the button are one line each; the body keeps its breaks.
    QString title() const;
    QString body() const { return _popup.body; }
    QString buttonText() const;
    bool closable() const { return _popup.closable; }
    bool hasLink() const { return _hasLink; }
    QString imageSource() const { return _imageSource; }
    bool imageShown() const { return !_imageSource.isEmpty() && !_imageFailed; }
    double cardWidth() const { return _layout.cardWidth; }
    double imageHeight() const { return _layout.imageHeight; }
    double maxCardHeight() const { return _layout.maxCardHeight; }
    bool acting() const { return _acting; }
    bool displayedReported() const { return _displayedReported; }

    // The space the dialog offers.
    Q_INVOKABLE void setSpace(double maxWidth, double maxHeight);
    // The card is on screen; `window` (a QQuickWindow) tells it of drawn frames. Without an
    // image the card reports itself displayed after the next frame.
    Q_INVOKABLE void start(QObject* window);
    // The image's first frame is there.
    Q_INVOKABLE void imageReady();
    // The image failed on screen.
    Q_INVOKABLE void imageFailed();
    // A frame was drawn: the work waiting for it runs.
    Q_INVOKABLE void frameSwapped();
    Q_INVOKABLE void close();
    // The button or the image: the host's act, once at a time.
    Q_INVOKABLE void act();

signals:
    void changed();

private:
    void afterFrame(std::function<void()> work);
    void reportDisplayedAfterFrame();
    QCoro::Task<void> _act();

    Clock& _clock;
    OpsPopup _popup;
    QString _imageSource;
    double _imageRatio = 0;
    bool _hasLink = false;
    Operations _ops;
    ops_popup_rules::CardLayout _layout;
    bool _imageFailed = false;
    bool _displayedReported = false;
    bool _acting = false;
    std::vector<std::function<void()>> _waiting;
    std::unique_ptr<Timer> _fallback;
};
