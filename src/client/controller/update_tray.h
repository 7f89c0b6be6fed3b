#pragma once

#include <qcoro/qcorotask.h>

class ProviderContainer;
class TrayService;

// Hands the current tray state to the tray, which rebuilds icon, tooltip and menu.
QCoro::Task<void> updateTray(TrayService& tray, ProviderContainer& state);
