#pragma once
#include "sfx/walk/datastream.h"
#include "kelpak/cli/cli.h"
