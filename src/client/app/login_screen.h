#pragma once

#include <functional>
#include <memory>

class AppContext;
class LoginViewModel;
class ProviderContainer;

// The sign-in screen's state over the client's one panel facade, gateway client, stores, dialog
// host, connection repair and the pages around the sign-in; its successes end in
// `onLoginSuccess`. Until the tools pages exist, diagnostics and emergency recovery push a
// page of their title.
std::unique_ptr<LoginViewModel> makeLoginViewModel(AppContext& context, ProviderContainer& cells,
                                                   std::function<void()> onLoginSuccess);
