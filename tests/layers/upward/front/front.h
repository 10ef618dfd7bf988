#pragma once
#include "stream/datastream.h"
