// Component framework: everything a module includes.
#pragma once

#include "wqcore/wqapi.h"
#include "wqcore/wqinterfaces.h"
#include "wqcore/wqtypes.h"
