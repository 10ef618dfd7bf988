#include "sfx/front/front.h"
#include "sfx/platform/platform.h"
#include "paths.h"
