// Tables.
#include "tests/objects/rig.h"
