#include "lib/common/text.h"
