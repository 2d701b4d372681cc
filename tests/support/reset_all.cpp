// One call that returns every module's process-wide state to its initial values.
#include "reset_all.h"

#include "driver/idxload.h"

void reset_all_state()
{
    // The loader's reset ends with the library's.
    load_reset();
}
