#pragma once

// EndpointPool::send and EndpointPool::raceFirst; stand-in until the racing lands.
#include "gateway/endpoint_pool.h"
