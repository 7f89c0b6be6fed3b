#pragma once

#include <functional>

#include "account/account_prompt_handlers.h"

class AppController;
class ClientReportOutbox;
class GatewayClient;
class GlobalState;
class ProviderContainer;
class SSPanelApi;

// What the live account-prompt actions act on; all outlive the prompts.
struct AccountPromptServices {
    AppController& controller;
    SSPanelApi& panel;
    ProviderContainer& cells;
    GatewayClient& gateway;
    ClientReportOutbox& outbox;
    GlobalState& global;
    // Opens the live-support chat page.
    std::function<void()> openChat;
};

// The account prompts' actions over the running application: the store page, signing in again,
// the chat, the daily check-in and status messages.
AccountPromptHandlers liveAccountPromptHandlers(AccountPromptServices services);
