// Script runtime interfaces.
#pragma once

#include "hmishd/objecttypeextension.h"
#include "hmishd/scriptobject.h"
#include "hmishd/scripttypeinfo.h"
#include "hmishd/services.h"
