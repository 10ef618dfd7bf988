#pragma once
#include "sfx/platform/platform.h"
