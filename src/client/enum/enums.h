#pragma once

// Every shared enumeration of the client.
#include "enum/core_enums.h"
#include "enum/profile_enums.h"
#include "enum/setting_enums.h"
#include "enum/view_enums.h"
