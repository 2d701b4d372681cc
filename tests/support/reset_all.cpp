// One call that returns every module's process-wide state to its initial values.
#include "reset_all.h"

#include "zelvo.h"
#include "names/name_trees.h"
#include "names/dynlist.h"
#include "entry/entry.h"
#include "features/features.h"
#include "names/accession_hash.h"
#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "reload/reload.h"

void reset_all_state()
{
    // The loader's own state and the in-memory indexes first: some of them hold
    // index records to write back, which needs the set still open.
    idxload_reset();
    reload_reset();
    features_reset();
    organisms_reset();
    references_reset();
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
    deletion_reset();
    lists_reset();
    names_reset();
}
