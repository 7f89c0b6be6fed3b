#pragma once

#include <QtCore/QObject>
#include <QtCore/QSizeF>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

// The kit's navigation rules (kit_navigation_rules.h) for QML, as the singleton `KitLayout`.
// Bindings pass every input as an argument, so they follow the inputs' changes.
class KitLayout : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The slots of an action row: {action: index} or {gap: width}.
    Q_INVOKABLE QVariantList genActions(int count, double space = 4) const;
    // {before: [gap before each action], trailing} for actions shown as `shown` says.
    Q_INVOKABLE QVariantMap actionGaps(const QVariantList& shown, double space = 4) const;
    Q_INVOKABLE QSizeF dialogContentSize(double viewWidth, double viewHeight) const;
    Q_INVOKABLE double sideSheetX(double areaWidth, double sheetWidth, double t) const;
    // {left, top, right, bottom}.
    Q_INVOKABLE QVariantMap listHeaderInsets(bool isFirst, double textScale) const;
    // tap: "text", "radio" or "outside"; the index of the chosen option, -1 when dismissed.
    Q_INVOKABLE int optionsOutcome(const QString& tap, int tappedIndex, int currentIndex) const;
    Q_INVOKABLE bool inputResetShown(const QVariant& resetValue, const QString& text) const;
    // A ScrollToEndBox's step: "none", "fastToEnd" or "tryToEnd".
    Q_INVOKABLE QString scrollToEndAction(bool enabled, bool wasEnabled, bool dataChanged) const;
    // Whether two data lists hold equal elements in the same order.
    Q_INVOKABLE bool sameList(const QVariantList& a, const QVariantList& b) const { return a == b; }
    // Whether a floating button shows its label after the body scrolled from `previousY` to `y`.
    Q_INVOKABLE bool fabExtended(double previousY, double y, bool wasExtended) const;
    // {kind: "none", "settleAt" or "clamping", edge}.
    Q_INVOKABLE QVariantMap flingPlan(double pixels, double minExtent, double maxExtent, double velocity,
                                      double minFlingVelocity) const;
};
