#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/app_context.h"
#include "controller/app_controller.h"
#include "controller/profiles_controller_ext.h"
#include "database/database.h"
#include "models/config.h"
#include "providers/config_cells.h"
#include "providers/database_cells.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/test_app.h"

// A page's view model over the whole controller of the test application: a real database and
// profiles folder in its temporary home, the cells the pages read, and `Dialogs` (a dialog fake)
// answering every dialog and picker, with the status messages in `notices`.
template <typename Dialogs>
class ControllerPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp.context().preferences().open();
        testApp.context().preferences().setVersion();
        testApp.attachShell(dialogs, &notices);
        dialogs.navigator = true;
        container.notifier(databaseProvider).setValue(&testApp.context().database());
        watches.push_back(container.watch(profilesProvider, [] {}));
        app = &testApp.context().enterControllers(container);
        // The client's entry sets a sink of its own: status messages come here from now on.
        testApp.attachShell(dialogs, &notices);
    }

    // Stores the profile through the controller and waits until the list holds it.
    Profile put(const Profile& p) {
        app->profiles().putProfile(p);
        EXPECT_TRUE(waitUntil([&] { return stored(p.id).has_value(); }));
        return p;
    }
    std::optional<Profile> stored(qint64 id) {
        for (const Profile& p : container.read(profilesProvider)) {
            if (p.id == id) {
                return p;
            }
        }
        return std::nullopt;
    }

    Dialogs dialogs;
    QStringList notices;
    ProviderContainer container{buildConfigOverrides(Config{})};
    TestApp testApp;
    std::vector<Subscription> watches;
    AppController* app = nullptr;
};
