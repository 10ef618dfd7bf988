// A routine of the ground floor.
#pragma once
