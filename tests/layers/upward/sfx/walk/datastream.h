#pragma once
#include "../front/front.h"
