#pragma once
#include "sfx/platform/posix/paths.h"
