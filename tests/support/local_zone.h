#pragma once

#include <QtCore/QtGlobal>

#include <ctime>

// Sets the process's local zone while it lives; the harness's UTC comes back afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone) { set(zone); }
    ~LocalZone() { set("UTC"); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    static void set(const char* zone) {
        qputenv("TZ", zone);
        tzset();
    }
};
