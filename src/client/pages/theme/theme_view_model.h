#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/dialog_service.h"
#include "models/view_settings.h"
#include "providers/cell.h"

class AppLocalizations;
class ProviderContainer;

// The theme page's state: the theme settings it shows (followed at once), the swatches with
// their selection and the removal mark, and every change the page makes. Each change reads the
// current settings and stores a copy with only its own fields changed. The mark lives with the
// page: open() clears it.
class ThemeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // "system", "light" or "dark".
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    // [{mode, label, icon}] in the card's order.
    Q_PROPERTY(QVariantList themeModes READ themeModes NOTIFY textsChanged)
    // The current variant's text.
    Q_PROPERTY(QString variantLabel READ variantLabel NOTIFY changed)
    // [{color: the scheme's seed (opaque; undefined for the system swatch), selected, marked}],
    // the system swatch first.
    Q_PROPERTY(QVariantList swatches READ swatches NOTIFY swatchesChanged)
    Q_PROPERTY(bool removalMode READ removalMode NOTIFY swatchesChanged)
    // The reset button: away from the defaults and not in removal mode.
    Q_PROPERTY(bool showReset READ showReset NOTIFY swatchesChanged)
    Q_PROPERTY(bool pureBlack READ pureBlack NOTIFY changed)
    Q_PROPERTY(bool textScaleEnabled READ textScaleEnabled NOTIFY changed)
    Q_PROPERTY(double textScale READ textScale NOTIFY changed)
    Q_PROPERTY(QString textScaleLabel READ textScaleLabel NOTIFY changed)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        // The options dialog of the variants.
        DialogService& dialogs;
        // The shell's message dialog with its defaults: true only for Confirm.
        std::function<QCoro::Task<std::optional<bool>>(QString message)> showMessage;
        // The shell's dialog of a QML content; none when dismissed.
        std::function<QCoro::Task<std::optional<QVariant>>(CommonDialogRequest request)> showCommonDialog;
        std::function<void(const QString&)> showNotifier;
    };

    explicit ThemeViewModel(Services services, QObject* parent = nullptr);

    QString themeMode() const;
    QVariantList themeModes() const;
    QString variantLabel() const;
    QVariantList swatches() const;
    bool removalMode() const { return _mark.has_value(); }
    bool showReset() const;
    bool pureBlack() const { return _props.pureBlack; }
    bool textScaleEnabled() const { return _props.textScale.enable; }
    double textScale() const { return _props.textScale.scale; }
    QString textScaleLabel() const;
    std::optional<quint32> mark() const { return _mark; }

    // A fresh page: no colour marked.
    void open();

    // {columns, side} of the swatch grid in `width`.
    Q_INVOKABLE QVariantMap grid(double width) const;

    Q_INVOKABLE void setThemeMode(const QString& mode);
    Q_INVOKABLE void setPureBlack(bool on);
    Q_INVOKABLE void setTextScaleEnabled(bool on);
    Q_INVOKABLE void setTextScale(double scale);

    // Swatch `index` of `swatches` (0: the system swatch) tapped: selects it, leaves removal mode.
    Q_INVOKABLE void tapSwatch(int index);
    // A long press on swatch `index`: marks its colour; on the system swatch, clears the mark.
    Q_INVOKABLE void longPressSwatch(int index);
    // The header's Cancel.
    Q_INVOKABLE void cancelRemoval();
    // The back action: false (and the mark cleared) while in removal mode, true to leave.
    Q_INVOKABLE bool mayLeave();

    Q_INVOKABLE void add();
    Q_INVOKABLE void deleteMarked();
    Q_INVOKABLE void reset();
    Q_INVOKABLE void changeSchemeVariant();

    // The palette dialog; appends its colour unless listed (then a status message).
    QCoro::Task<void> handleAdd();
    // Asks, then removes the marked colour and re-seats the primary colour.
    QCoro::Task<void> handleDel();
    // Asks, then restores the default colour, the presets and the "content" variant.
    QCoro::Task<void> handleReset();
    // The variants' options dialog, then the chosen variant.
    QCoro::Task<void> handleChangeSchemeVariant();

signals:
    void changed();
    void swatchesChanged();
    void textsChanged();

private:
    void follow();
    void setMark(std::optional<quint32> mark);
    // The colour of swatch `index`: none for the system swatch or an index out of range.
    std::optional<quint32> swatchColor(int index) const;
    template <typename F>
    void store(F change);

    Services _s;
    ThemeProps _props;
    std::optional<quint32> _mark;
    Subscription _watch;
};
