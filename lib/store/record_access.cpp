// The count a record file's header holds, and the check of a record number against it.
#include "store/record_access.h"

#include "db/records.h"

int record_header_count(dir_file *dir)
{
    int n = 0;
    const char *p = dir_read_buff(dir, 1, &n);
    if (p == nullptr || n < 1) dir_readerr(dir, 1);
    return get_int(p, HDR_COUNT);
}

bool record_counted(dir_file *dir, int recnum)
{
    return dir != nullptr && recnum >= 2 && recnum <= record_header_count(dir);
}
