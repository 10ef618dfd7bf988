// A service: its own folder, the ground floor and the table are below it.
#include "services/report.h"
#include "common/text.h"
#include "front/front.h"
