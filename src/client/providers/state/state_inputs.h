#pragma once

#include <QtGui/QRgb>

#include <optional>
#include <vector>

#include "common/log_sink.h"
#include "database/database.h"
#include "models/profile.h"
#include "models/rule.h"
#include "models/script.h"
#include "providers/app_cells.h"
#include "providers/async_value.h"
#include "providers/provider.h"

// Inputs of the derived cells that the client wires at start.

// What the platform offered as seeds of the colour scheme, read once at start: its tonal
// palette's primary key colour (hue and chroma) when it has one, and its accent colour.
struct PlatformColorSeeds {
    struct Palette {
        double hue = 0;
        double chroma = 0;
        bool operator==(const Palette&) const = default;
    };
    std::optional<Palette> corePalette;
    QRgb accentColor = 0xFFD8C0C3;  // the fallback when the platform gives none
    bool operator==(const PlatformColorSeeds&) const = default;
};

extern const Provider<ValueCell<PlatformColorSeeds>> platformColorSeedsProvider;  // kept

// Where the derived cells log; none logs nothing.
extern const Provider<ValueCell<LogSink*>> stateLogSinkProvider;  // kept

// A settable asynchronous list: loading until a list or an error is set; an error keeps the
// last list.
template <typename T>
class AsyncListInput : public Cell<AsyncValue<std::vector<T>>, AsyncEquality<ElementEquality>> {
public:
    AsyncValue<std::vector<T>> build() override { return AsyncValue<std::vector<T>>::loading(); }
    void setList(std::vector<T> list) { this->setValue(AsyncValue<std::vector<T>>::data(std::move(list))); }
    void setError(QString error) { this->setValue(AsyncValue<std::vector<T>>::failed(std::move(error), this->value().value)); }
};

// TODO(#12): stand-ins of the database-backed cells, same names and value types, until they
// land; the database layer sets them.
class ProfilesInput : public Cell<std::vector<Profile>, ElementEquality> {};
class ScriptsInput : public AsyncListInput<Script> {};
// The rules in force for a profile, watched in the database of databaseInputProvider; without
// a database it stays loading.
class AddedRulesInput : public StreamCell<std::vector<Rule>, ElementEquality> {
public:
    explicit AddedRulesInput(qint64 profileId) : _profileId(profileId) {}

protected:
    StreamSource<std::vector<Rule>> source() override;

private:
    qint64 _profileId;
};

extern const Provider<ValueCell<Database*>> databaseInputProvider;  // kept
extern const Provider<ProfilesInput> profilesProvider;  // kept
extern const Provider<ScriptsInput> scriptsProvider;    // kept
extern const Family<qint64, AddedRulesInput> addedRuleStreamProvider;
