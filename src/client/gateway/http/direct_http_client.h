#pragma once

#include <memory>

class QNetworkAccessManager;

// A new HTTP client whose every request goes straight to the server: no proxy, neither the
// process-wide choice nor the system's. Server certificates are verified as usual.
std::unique_ptr<QNetworkAccessManager> createDirectHttpClient();
