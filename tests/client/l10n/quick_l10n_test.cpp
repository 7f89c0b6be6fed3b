// The live language switch under Qt Quick Test (tests in qml/), on the xcb platform.

#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <gtest/gtest.h>

#include <vector>

#include "l10n/app_localizations.h"
#include "l10n/l10n_qml.h"
#include "l10n/locale_scope.h"
#include "platform/fake/fake_system_locales.h"
#include "support/fixture_catalogues.h"
#include "support/xcb_child.h"

namespace {

// What the QML tests drive: the language setting as the frame hands it over, and the count of
// loads that changed the locale ("Vemra.Test" L10nProbe).
class L10nProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(int loads MEMBER _loads NOTIFY loadsChanged)

public:
    L10nProbe(AppLocalizations& texts, LocaleScope& scope) : _scope(scope) {
        connect(&texts, &AppLocalizations::localeChanged, this, [this] {
            ++_loads;
            emit loadsChanged();
        });
    }
    Q_INVOKABLE void setLanguageSetting(const QString& setting) {
        _scope.settleFromSetting(setting.isEmpty() ? std::nullopt : std::optional<QString>(setting));
    }
    // Where a test saves a picture of what it drew: the folder in VEMRA_KIT_SHOTS, none when unset.
    Q_INVOKABLE QString shotPath(const QString& name) const {
        const QString folder = qEnvironmentVariable("VEMRA_KIT_SHOTS");
        return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name + QStringLiteral(".png");
    }

signals:
    void loadsChanged();

private:
    LocaleScope& _scope;
    int _loads = 0;
};

TEST(QuickL10n, QmlTestsPass) {
    VEMRA_RUN_ON_XCB();
    AppLocalizations texts(std::make_shared<FixtureCatalogues>());
    FakeSystemLocales system({QStringLiteral("en-US")});
    LocaleScope scope(texts, system);
    scope.settleFromSetting(std::nullopt);
    L10nProbe probe(texts, scope);
    registerL10nQml(texts);
    qmlRegisterSingletonInstance("Vemra.Test", 1, 0, "L10nProbe", &probe);

    std::vector<QByteArray> arguments{"l10n_tests", "-input", VEMRA_L10N_QML_TESTS_DIR};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int failures =
        quick_test_main(static_cast<int>(arguments.size()), argv.data(), "l10n", VEMRA_L10N_QML_TESTS_DIR);
    EXPECT_EQ(failures, 0);
}

}  // namespace

#include "quick_l10n_test.moc"
