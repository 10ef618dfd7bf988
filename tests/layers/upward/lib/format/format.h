// The format takes nothing of the module.
#pragma once
#include "lib/common/text.h"
#include "sfx/platform/platform.h"
