#pragma once

#include <qcoro/qcorotask.h>

class ProviderContainer;
class Tray;

// Hands the current tray state to the tray, which rebuilds icon, tooltip and menu.
QCoro::Task<void> updateTray(Tray& tray, ProviderContainer& state);
