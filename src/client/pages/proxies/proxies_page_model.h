#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include "models/view_settings.h"
#include "providers/cell.h"

class DialogService;
class ProviderContainer;

// The proxies page's state: whether the core reports providers, whether the style is tabs, the
// loading flag, the search written to the proxies query, and the style and providers sheets.
class ProxiesPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool hasProviders READ hasProviders NOTIFY hasProvidersChanged)
    Q_PROPERTY(bool tab READ tab NOTIFY tabChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The style's card type and group icon style, by name.
    Q_PROPERTY(QString cardType READ cardType NOTIFY styleChanged)
    Q_PROPERTY(QString iconStyle READ iconStyle NOTIFY styleChanged)

public:
    struct Services {
        ProviderContainer& cells;
        DialogService& dialogs;
        // The view models of the two sheets.
        QObject* settingModel = nullptr;
        QObject* providersModel = nullptr;
    };

    explicit ProxiesPageModel(Services services, QObject* parent = nullptr);

    bool hasProviders() const { return _hasProviders; }
    bool tab() const { return _tab; }
    bool loading() const { return _loading; }
    QString cardType() const;
    QString iconStyle() const;

    // The search callback: the text becomes the proxies query.
    Q_INVOKABLE void search(const QString& text);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openProviders();

signals:
    void hasProvidersChanged();
    void tabChanged();
    void loadingChanged();
    void styleChanged();
    // The current page label moved away from the proxies page.
    void pageLeft();

private:
    Services _s;
    bool _hasProviders = false;
    bool _tab = false;
    ProxiesStyleProps _style;
    bool _loading = false;
    bool _onPage = false;
    Subscription _watchProviders;
    Subscription _watchStyle;
    Subscription _watchLoading;
    Subscription _watchLabel;
};
