/*
 * Builds test groups and profiles, feeds them into a real provider container and counts how
 * derived cells react. The setters go through held(), which subscribes to an input cell on first
 * use so its value lasts, and then write through the cell's notifier. Tests read results straight
 * from the container or from Watched handles, whose counter holds notifications, or computations
 * when countComputations made the handle. A handle has to stay in scope while its counts matter,
 * because it owns the subscription.
 */
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "models/group_views.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/computed.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/state_inputs.h"

// A container with the derived cells' inputs, and helpers that keep cells watched.
class DerivedStateTest : public ::testing::Test {
protected:
    // Watches a cell for the test's length and counts its notifications.
    template <typename N>
    struct Watched {
        ProviderContainer* container;
        Provider<N> provider;
        // Shared with the callback in watch(), which keeps its own copy of the pointer, so
        // counting goes on correctly after the handle is returned or moved.
        std::shared_ptr<int> changes = std::make_shared<int>(0);
        Subscription subscription;

        typename N::ValueType value() const { return container->read(provider); }
        int count() const { return *changes; }
    };

    template <typename N>
    Watched<N> watch(const Provider<N>& provider) {
        Watched<N> watched{&container, provider};
        auto changes = watched.changes;
        watched.subscription = container.watch(provider, [changes] { ++*changes; });
        return watched;
    }

    // A computed cell that counts how often it is computed over `input`.
    template <typename N>
    Watched<FunctionCell<int>> countComputations(const Provider<N>& input, const QString& name) {
        // Each computation returns a new number, 1, 2, 3 and so on, so the cell's value is also
        // its run count.
        auto runs = std::make_shared<int>(0);
        auto counter = makeComputedProvider<int>(name, [runs, input](ComputeScope& scope) {
            scope.watch(input);
            return ++*runs;
        });
        auto watched = watch(counter);
        // From here count() reports computations, the first one included; the subscription's
        // callback still increments the notification counter it captured earlier.
        watched.changes = runs;
        return watched;
    }

    static Proxy node(const QString& name, const QString& type = QStringLiteral("Shadowsocks")) { return Proxy{name, type, std::nullopt}; }

    static Group group(const QString& name, std::vector<Proxy> members, std::optional<QString> now = std::nullopt,
                       std::optional<bool> hidden = false, GroupType type = GroupType::Selector,
                       std::optional<QString> testUrl = std::nullopt) {
        Group g;
        g.name = name;
        g.type = type;
        g.all = std::move(members);
        g.now = std::move(now);
        g.hidden = hidden;
        g.testUrl = std::move(testUrl);
        return g;
    }

    static Profile profile(qint64 id, SelectedMap picks = {}) {
        Profile p;
        p.id = id;
        p.label = QString::number(id);
        p.selectedMap = std::move(picks);
        return p;
    }

    // The cell of `provider`, kept alive for the test: a cell nobody watches is dropped on the
    // loop's next turn and comes back from its seed.
    template <typename N>
    N& held(const Provider<N>& provider) {
        // Keyed by provider name, so repeated setter calls reuse one subscription, and two
        // providers sharing a name would share the entry.
        if (!_held.contains(provider.name)) {
            _held.insert(provider.name, std::make_shared<Subscription>(container.watch(provider, [] {})));
        }
        return container.notifier(provider);
    }

    void setGroups(std::vector<Group> groups) { held(groupsProvider).setValue(std::move(groups)); }
    void setMode(Mode mode) {
        held(patchClashConfigProvider).update([mode](ClashConfig config) {
            config.mode = mode;
            return config;
        });
    }
    void setProfiles(std::vector<Profile> profiles) { held(profilesProvider).setValue(std::move(profiles)); }
    void setCurrentProfile(std::optional<qint64> id) { held(currentProfileIdProvider).setValue(id); }
    void updateApp(const std::function<void(AppSettingProps&)>& change) {
        held(appSettingProvider).update([&change](AppSettingProps app) {
            change(app);
            return app;
        });
    }

    ProviderContainer container;

private:
    // Declared after the container so that these subscriptions are released before it is
    // destroyed.
    QHash<QString, std::shared_ptr<Subscription>> _held;
};
