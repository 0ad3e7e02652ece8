// Runtime data sources and services.
#pragma once

#include "hmigfx/alarmsource.h"
#include "hmigfx/browsingsource.h"
#include "hmigfx/cpmsource.h"
#include "hmigfx/services.h"
