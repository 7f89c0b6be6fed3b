#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "pages/about/developer_mode_detector.h"
#include "providers/cell.h"
#include "widgets/page_view_model.h"

class AppLocalizations;
class Clock;
class DialogService;
class ProviderContainer;

// The about page: the version, the manual update check, the start-up check switch, five quick
// header taps that turn developer mode on, and the hidden way to the diagnostics page.
class AboutViewModel : public PageViewModel {
    Q_OBJECT
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool autoCheckUpdate READ autoCheckUpdate NOTIFY autoCheckUpdateChanged)

public:
    static const QUrl PAGE;

    struct Services {
        ProviderContainer& cells;
        Clock& clock;
        const AppLocalizations& texts;
        DialogService& dialogs;
        // The build's version, as the package information gives it.
        QString version;
        std::function<void(const QString&)> showNotifier;
        // Starts the manual update check; its outcome is the checker's to show.
        std::function<void()> checkUpdate;
        std::function<void()> openDiagnostics;
    };

    explicit AboutViewModel(Services services, QObject* parent = nullptr);
    ~AboutViewModel() override;

    QString version() const { return _s.version; }
    bool autoCheckUpdate() const { return _autoCheckUpdate; }
    const DeveloperModeDetector& detector() const { return _detector; }

    Q_INVOKABLE void tapHeader() { _detector.tap(); }
    Q_INVOKABLE void checkUpdate() { _s.checkUpdate(); }
    Q_INVOKABLE void setAutoCheckUpdate(bool value);
    Q_INVOKABLE void openDiagnostics() { _s.openDiagnostics(); }

signals:
    void autoCheckUpdateChanged();

private:
    void enableDeveloperMode();

    Services _s;
    bool _autoCheckUpdate;
    DeveloperModeDetector _detector;
    std::vector<Subscription> _watches;
};

// Pushes the about page on the root navigator; ends when the page closes.
QCoro::Task<void> openAbout(AboutViewModel::Services services);
