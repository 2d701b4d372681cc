// Umbrella header of the shared library: every module's interface.
#pragma once

#include "records.h"
#include "dir_io.h"
#include "index_set.h"
#include "lists.h"
#include "names.h"
#include "hierarchy.h"
#include "divisions.h"
#include "divfiles.h"
#include "divlines.h"
#include "annots.h"
#include "gencode.h"
#include "fragments.h"
#include "deletion.h"
#include "descr.h"
#include "dbcreate.h"
