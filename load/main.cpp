// idxload: loads flat-file entries into the database (all the work is in the driver).
#include "driver/idxload.h"

int main(int argc, char **argv) { return idxload_main(argc, argv); }
