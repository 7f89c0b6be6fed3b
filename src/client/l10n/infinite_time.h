#pragma once

#include <QtCore/QString>

// The message infiniteTime, "Long term effective": a subscription without an end. English
// only until the catalogues arrive.
QString infiniteTimeText();
