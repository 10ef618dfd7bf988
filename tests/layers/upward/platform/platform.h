#pragma once
#include "platform/posix/paths.h"
