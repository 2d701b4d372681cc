// One call that returns every module's process-wide state to its initial values.
#include "reset_all.h"

#include "zelvo.h"
#include "arbrebin.h"
#include "dynlist.h"
#include "hashacc.h"

void reset_all_state()
{
    // The in-memory indexes first: some of them hold index records to write
    // back, which needs the set still open.
    arbrebin_reset();
    dynlist_reset();
    hashacc_reset();
    hierarchy_reset();
    divisions_reset();
    // Then the set itself and the modules reading through it.
    zelvo_reset_state();
    divfiles_reset();
    annots_reset();
    fragments_reset();
    gencode_reset();
    lists_reset();
    names_reset();
}
