/*
 * Defines a closed set of tags and, through an EnumInfo specialization, the table that pairs each
 * tag with its text.
 */
#pragma once

#include <string_view>

#include "common/enum_names.h"

// Keys of the debounce and throttle facilities.
enum class FunctionTag {
    updateConfig, updateStatus, updateGroups, applyProfile, savePreferences, changeProxy, checkIp,
    updateDelay, autoLaunch, renderPause, logs, requests, loadedProvider,
};

template <>
struct EnumInfo<FunctionTag> {
    static constexpr std::string_view typeName = "FunctionTag";
    // Must be kept in step with the enum by hand: the array takes its length from the rows, so a
    // tag added above without a row here still compiles and is simply absent from the table.
    static constexpr EnumEntry<FunctionTag> entries[] = {
        {FunctionTag::updateConfig, "updateConfig"},
        {FunctionTag::updateStatus, "updateStatus"},
        {FunctionTag::updateGroups, "updateGroups"},
        {FunctionTag::applyProfile, "applyProfile"},
        {FunctionTag::savePreferences, "savePreferences"},
        {FunctionTag::changeProxy, "changeProxy"},
        {FunctionTag::checkIp, "checkIp"},
        {FunctionTag::updateDelay, "updateDelay"},
        {FunctionTag::autoLaunch, "autoLaunch"},
        {FunctionTag::renderPause, "renderPause"},
        {FunctionTag::logs, "logs"},
        {FunctionTag::requests, "requests"},
        {FunctionTag::loadedProvider, "loadedProvider"},
    };
};
