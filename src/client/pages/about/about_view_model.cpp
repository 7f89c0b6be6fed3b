/*
 * Connects the about page to the application settings. Writes go to the settings cell, and the
 * switch's cached value changes only when the cell reports back, so a change made elsewhere
 * reaches the page the same way.
 */
#include "pages/about/about_view_model.h"

#include <utility>

#include "common/dialog_service.h"
#include "l10n/app_localizations.h"
#include "providers/config_cells.h"
#include "providers/container.h"

const QUrl AboutViewModel::PAGE{QStringLiteral("qrc:/Vemra/Pages/About/AboutView.qml")};

AboutViewModel::AboutViewModel(Services services, QObject* parent)
    : PageViewModel(parent),
      _s(std::move(services)),
      _autoCheckUpdate(_s.cells.read(appSettingProvider).autoCheckUpdate),
      _detector(_s.clock, [this] { enableDeveloperMode(); }) {
    _watches.push_back(_s.cells.listen(appSettingProvider, [this](const AppSettingProps&, const AppSettingProps& next) {
        // The listener gets the whole settings record, so this check keeps changes to other
        // settings from emitting the signal.
        if (next.autoCheckUpdate != _autoCheckUpdate) {
            _autoCheckUpdate = next.autoCheckUpdate;
            emit autoCheckUpdateChanged();
        }
    }));
}

AboutViewModel::~AboutViewModel() = default;

void AboutViewModel::setAutoCheckUpdate(bool value) {
    _s.cells.notifier(appSettingProvider).update([value](AppSettingProps props) {
        props.autoCheckUpdate = value;
        return props;
    });
}

void AboutViewModel::enableDeveloperMode() {
    _s.cells.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.developerMode = true;
        return props;
    });
    // The setting is written even when the page is not shown; only the tip depends on it.
    if (shown()) {
        _s.showNotifier(_s.texts.textForKey(QStringLiteral("developerModeEnableTip")));
    }
}

QCoro::Task<void> openAbout(AboutViewModel::Services services) {
    // Taken before services is moved into the model, since the order in which call arguments are
    // evaluated is not fixed.
    DialogService& dialogs = services.dialogs;
    try {
        co_await pushPageModel(dialogs, PageRequest{.content = AboutViewModel::PAGE, .name = QStringLiteral("about")},
                               std::make_unique<AboutViewModel>(std::move(services)));
    } catch (const NoNavigatorError&) {
        // No navigator: nothing to show the page on.
    }
}
