// Resource ids of the Windows module.  The dialogs' control ids and
// template texts are the front end's own (sfx/front/dialogs.h), so the resource
// script and the portable code cannot disagree about them.
#pragma once
#include "sfx/front/dialogs.h"

#define IDI_MODULE 100  // the module's icon, also the start dialog's big icon
