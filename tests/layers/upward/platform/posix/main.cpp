#include "front/front.h"
#include "platform/platform.h"
#include "paths.h"
