// A service: its own folder, the ground floor and the table are below it.
#include "sfx/services/report.h"
#include "lib/common/text.h"
#include "sfx/front/front.h"
