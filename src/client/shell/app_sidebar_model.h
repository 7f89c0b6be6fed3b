#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "enum/view_enums.h"
#include "providers/cell.h"

class AppLocalizations;
class ProviderContainer;

// What the side bar beside the home page's area shows and does: in every view mode but mobile,
// one destination per navigation item with the selected one, labels under all of them or none,
// a menu button that flips the labels; and the side-width cell kept at the view's width minus
// the page area's, one frame after each layout. In mobile the side bar is gone and the cell
// keeps its last value. On the event loop.
class AppSidebarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showSidebar READ showSidebar NOTIFY changed)
    // [{"label": page label's name, "icon": Material icon name, "text": shown label}]
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(bool showLabel READ showLabel NOTIFY changed)

public:
    struct Services {
        ProviderContainer& cells;
        const AppLocalizations& texts;
        // CommonControllerExt::toPage.
        std::function<void(PageLabel)> toPage;
        // Resumes after the current frame.
        std::function<QCoro::Task<void>()> afterFrame;
    };

    explicit AppSidebarModel(Services services, QObject* parent = nullptr);
    ~AppSidebarModel() override;

    bool showSidebar() const;
    QVariantList destinations() const;
    int currentIndex() const;
    bool showLabel() const;

    // A destination was chosen.
    Q_INVOKABLE void choose(int index);
    // The menu button: the settings with only showLabel inverted.
    Q_INVOKABLE void toggleLabels();
    // The page area was laid out with `childWidth` as the most it may take.
    Q_INVOKABLE void childLaidOut(double childWidth);

signals:
    void changed();

private:
    QCoro::Task<void> storeSideWidth(double childWidth);

    Services _s;
    std::vector<Subscription> _watches;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The label of a page on the side bar: the catalogue's message under the page label's name, the
// name itself while the catalogue has none.
QString sidebarLabelText(const AppLocalizations& texts, const QString& key);
