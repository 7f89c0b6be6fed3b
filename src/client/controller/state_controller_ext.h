#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "models/config.h"
#include "models/core_protocol.h"
#include "models/group.h"
#include "models/profile.h"

class GlobalState;
class ProviderContainer;

// Read-only accessors of the state cells for code outside the screens: each reads the current
// value once and subscribes to nothing.
class StateControllerExt {
public:
    StateControllerExt(ProviderContainer& state, const GlobalState& global);

    bool isStart();
    Config config();
    // The patch's global User-Agent when it holds more than white space, else the client's
    // default User-Agent; trimmed.
    QString ua();
    SetupParams setupParams();
    std::optional<Profile> currentProfile();
    std::vector<Group> groups();
    std::vector<Group> getCurrentGroups();
    // None without a current profile.
    std::optional<QString> getCurrentGroupName();
    QString getRealTestUrl(const std::optional<QString>& testUrl);
    std::optional<QString> getSelectedProxyName(const QString& groupName);
    int getProxiesColumns();
    bool isMobile();

private:
    ProviderContainer& _state;
    const GlobalState& _global;
};

// The flag that keeps the window's close and back actions from acting while a screen forbids
// leaving.
class BackBlockControllExt {
public:
    explicit BackBlockControllExt(ProviderContainer& state) : _state(state) {}

    void backBlock();
    void unBackBlock();

private:
    ProviderContainer& _state;
};
