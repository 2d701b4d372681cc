// The header-count check of a record number.
#include "store/record_access.h"

#include "db/records.h"

bool record_counted(dir_file *dir, int recnum)
{
    if (dir == nullptr || recnum < 2) return false;
    int n = 0;
    const char *p = dir_read_buff(dir, 1, &n);
    if (p == nullptr || n < 1) dir_readerr(dir, 1);
    return recnum <= get_int(p, HDR_COUNT);
}
