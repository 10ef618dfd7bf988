#pragma once
#include "sfx/front/front.h"
#include "lib/format/format.h"
