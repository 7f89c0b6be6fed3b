#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/dialog_service.h"
#include "enum/setting_enums.h"
#include "models/view_settings.h"
#include "providers/cell.h"

class AppLocalizations;
class HotKeyRecorder;
class PhysicalKeys;
class ProviderContainer;

// The hot-key page's state: one row per action with its binding's subtitle, following the
// stored bindings; a row's recorder dialog and what its Confirm and Remove store.
class HotKeyViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // [{action, title, subtitle}] in the actions' order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        const PhysicalKeys& keys;
        // The shell's message dialog with its defaults.
        std::function<QCoro::Task<std::optional<bool>>(QString message)> showMessage;
        // The shell's dialog of a QML content; none when dismissed.
        std::function<QCoro::Task<std::optional<QVariant>>(CommonDialogRequest request)> showCommonDialog;
    };

    explicit HotKeyViewModel(Services services, QObject* parent = nullptr);
    ~HotKeyViewModel() override;

    QVariantList rows() const { return _rows; }
    // The recorder of the open dialog (or of the last one, stopped); none before the first.
    HotKeyRecorder* recorder() const { return _recorder.get(); }

    // The row of `action` tapped: its recorder dialog.
    Q_INVOKABLE void openRecorder(const QString& action);
    // The recorder dialog of `action`, until it closes, and what its answer stores.
    QCoro::Task<void> record(HotAction action);

signals:
    void rowsChanged();

private:
    void rebuildRows();
    QString actionMessage(HotAction action) const;
    QCoro::Task<void> handleConfirm(HotKeyAction recorded);
    void updateOrAddHotKeyAction(const HotKeyAction& binding);

    Services _s;
    QVariantList _rows;
    std::vector<Subscription> _watches;
    // Kept after its dialog closed, as the closing dialog still draws it.
    std::unique_ptr<HotKeyRecorder> _recorder;
};
