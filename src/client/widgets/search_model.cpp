/*
 * Turns each search action from QML into an event, runs it through KitRules::searchStep and
 * publishes the outcome. All state changes pass through apply().
 */
#include "widgets/search_model.h"

void SearchModel::open() { apply({KitRules::SearchEvent::Kind::open, {}, {}}); }

void SearchModel::edit(const QString& text) { apply({KitRules::SearchEvent::Kind::edit, text, {}}); }

void SearchModel::clear() { apply({KitRules::SearchEvent::Kind::clear, {}, {}}); }

void SearchModel::exit() { apply({KitRules::SearchEvent::Kind::exit, {}, {}}); }

void SearchModel::setParentQuery(const QVariant& query) {
    // QML's undefined arrives as an invalid variant and null as a null one; both mean no query.
    const bool none = !query.isValid() || query.isNull();
    apply({KitRules::SearchEvent::Kind::parent, {}, none ? std::nullopt : std::optional<QString>(query.toString())});
}

void SearchModel::apply(const KitRules::SearchEvent& event) {
    const auto step = KitRules::searchStep(_state, event);
    const bool moved = step.state != _state;
    // Stored before any signal, so handlers read the new state. Reports go out even when the state
    // did not move.
    _state = step.state;
    if (moved) {
        emit changed();
    }
    for (const auto& text : step.reports) {
        emit search(text);
    }
}
