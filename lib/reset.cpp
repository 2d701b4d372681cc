// The shared library's one reset: every module of lib/ back to its initial state.
#include "zelvo.h"
#include "db/division_stamps.h"
#include "seq/divstream.h"

void zelvo_reset(void)
{
    // The in-memory hierarchy aids and the division types first: they may hold
    // records to write back, which needs the set still open.
    hierarchy_reset();
    divisions_reset();
    // Then the set itself and the modules reading through it.
    zelvo_reset_state();
    divfiles_reset();
    div_streams_reset();
    division_stamps_reset();
    annots_reset();
    fragments_reset();
    gencode_reset();
    deletion_reset();
    lists_reset();
    names_reset();
}
