#pragma once

#include "common/enum_names.h"

// Where the root state is in the client's life, in order: what the first screen, the attach's
// duplicate check and every late step read. Changed only by ApplicationState::setPhase, which
// logs from → to; once disposed it stays so.
enum class BootPhase {
    // Made; initState has not run. The loading view shows.
    created,
    // The boot step runs (stored sign-in, guest entry, or the sign-in screen's decision); the
    // loading view shows.
    booting,
    // The boot step's entry attaches the controller; the loading view still shows.
    bootAttaching,
    // The boot step ended without entering: the sign-in or region screen shows.
    outside,
    // Entering from outside (a sign-in, a region recheck): the controller's attach runs.
    attaching,
    // The client has been entered; the tray and the shell's managers exist.
    entered,
    // Entered after an attach that ran out of time, and another attach runs.
    reattaching,
    // Torn down: no late step touches the state any more.
    disposed,
};

template <>
struct EnumInfo<BootPhase> {
    static constexpr std::string_view typeName = "BootPhase";
    static constexpr EnumEntry<BootPhase> entries[] = {
        {BootPhase::created, "created"},         {BootPhase::booting, "booting"},
        {BootPhase::bootAttaching, "bootAttaching"}, {BootPhase::outside, "outside"},
        {BootPhase::attaching, "attaching"},     {BootPhase::entered, "entered"},
        {BootPhase::reattaching, "reattaching"}, {BootPhase::disposed, "disposed"},
    };
};

// Whether the phase may move from `from` to `to`: forward through the boot, into an attach and
// back out of it, and from anywhere to disposed.
constexpr bool bootPhaseChangeAllowed(BootPhase from, BootPhase to) {
    if (to == BootPhase::disposed) {
        return from != BootPhase::disposed;
    }
    switch (from) {
    case BootPhase::created:
        return to == BootPhase::booting || to == BootPhase::bootAttaching || to == BootPhase::entered;
    case BootPhase::booting:
        return to == BootPhase::bootAttaching || to == BootPhase::outside || to == BootPhase::entered;
    case BootPhase::bootAttaching:
        return to == BootPhase::booting || to == BootPhase::attaching || to == BootPhase::reattaching;
    case BootPhase::outside:
        return to == BootPhase::attaching || to == BootPhase::entered;
    case BootPhase::attaching:
        return to == BootPhase::outside || to == BootPhase::reattaching;
    case BootPhase::entered:
        return to == BootPhase::reattaching;
    case BootPhase::reattaching:
        return to == BootPhase::entered;
    case BootPhase::disposed:
        return false;
    }
    return false;
}

// The phase an attach begins in: from the boot, from outside or once entered; any other phase
// stays as it is.
constexpr BootPhase phaseAtAttachBegin(BootPhase phase) {
    switch (phase) {
    case BootPhase::created:
    case BootPhase::booting:
        return BootPhase::bootAttaching;
    case BootPhase::outside:
        return BootPhase::attaching;
    case BootPhase::entered:
        return BootPhase::reattaching;
    default:
        return phase;
    }
}

// The phase an attach ends in: back where it began; any other phase stays as it is.
constexpr BootPhase phaseAtAttachEnd(BootPhase phase) {
    switch (phase) {
    case BootPhase::bootAttaching:
        return BootPhase::booting;
    case BootPhase::attaching:
        return BootPhase::outside;
    case BootPhase::reattaching:
        return BootPhase::entered;
    default:
        return phase;
    }
}
