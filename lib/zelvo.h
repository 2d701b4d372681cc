// Umbrella header of the shared library: every module's interface.
#pragma once

#include "db/records.h"
#include "store/dir_io.h"
#include "db/index_set.h"
#include "lists/lists.h"
#include "names/names.h"
#include "names/hierarchy.h"
#include "db/divisions.h"
#include "seq/divfiles.h"
#include "seq/divlines.h"
#include "seq/divstream.h"
#include "text/annots.h"
#include "seq/gencode.h"
#include "seq/fragments.h"
#include "db/deletion.h"
#include "text/descr.h"
#include "db/dbcreate.h"
#include "db/division_names.h"

// Closes the index file set and the division files and returns every module of
// the library to its initial state, as in a fresh process (each module's own
// reset, in an order that lets the in-memory aids still reach the open set).
void zelvo_reset(void);
