// The loader's one reset: every module of load/, then the shared library, back to its initial state.
#include "driver/idxload.h"
#include "features/features.h"
#include "names/accession_hash.h"
#include "names/dynlist.h"
#include "names/name_trees.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "reload/reload.h"
#include "zelvo.h"

void load_reset(void)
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
    zelvo_reset();
}
