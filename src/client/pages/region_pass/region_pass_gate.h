#pragma once

#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "pages/region_pass/region_pass_dialog.h"

class DialogService;

// The hidden gate around the region-unavailable view's globe: seven taps within 5 s of the
// first counted one open the access-code dialog (a modal that a tap outside does not close); a
// slower tap starts a new count, and taps while the dialog is open are ignored. A granted pass
// runs the view's continuation while the gate is still in place. The window is measured on
// the injected monotonic clock from the first counted tap.
class RegionPassGateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY changed)

public:
    static constexpr int REQUIRED_TAPS = 7;
    static constexpr std::chrono::seconds WINDOW{5};
    static const QUrl DIALOG;

    struct Services {
        Clock& clock;
        DialogService& dialogs;
        // The current message locale's name.
        std::function<QString()> locale;
        std::function<QCoro::Task<GwResult>(QString code)> redeem;
        std::function<QCoro::Task<RegionAccessDecision>()> recheck;
        // The view's continuation after a granted pass.
        std::function<void()> onGranted;
    };

    explicit RegionPassGateModel(Services services, QObject* parent = nullptr);

    int count() const { return _count; }
    bool dialogOpen() const { return _dialogOpen; }

    // The gate appeared around the globe (a fresh count) or went.
    Q_INVOKABLE void attach();
    Q_INVOKABLE void detach();
    Q_INVOKABLE void tap();

    QCoro::Task<void> _openDialog();

signals:
    void changed();

private:
    Services _s;
    int _count = 0;
    std::optional<MonoTime> _started;  // the stopwatch: when the first counted tap came
    bool _dialogOpen = false;
    bool _attached = false;
    quint64 _placement = 0;  // counts attachments: a dialog's answer is for the placement that opened it
};
