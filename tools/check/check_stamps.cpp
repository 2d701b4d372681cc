// idxcheck --files: every division file compared with the stamp of its last load.
#include "check/check.h"

#include "db/division_stamps.h"

namespace {

// Names of the division's files in the division directory, as the library opens them.
std::vector<std::string> file_names(const check_db &db, const check_division &d)
{
    if (!db.flat) return {d.name + ".ref", d.name + ".seq"};
    return {d.name + ((db.embl_kind && !db.genbank_kind) || db.protein ? ".dat" : ".seq")};
}

}   // namespace

void check_division_stamps(check_db &db)
{
    std::map<std::string, division_stamp> stamps;
    std::string why;
    if (!division_stamps_read(db.opt.db_dir, &stamps, &why)) {
        violation_named(db, DIVISION_STAMPS_NAME, "%s", why.c_str());
        return;
    }
    for (const check_division &d : db.divs) {
        if (!d.present) continue;
        for (const std::string &file : file_names(db, d)) {
            std::string path = db.opt.divisions_dir + "/" + file;
            division_stamp now;
            // A missing file is reported where its addresses are read.
            if (!division_stamp_of(nullptr, path, &now)) continue;
            std::string changed = division_stamp_mismatch(stamps, file, path, &now, d.name);
            if (!changed.empty()) violation_named(db, file.c_str(), "%s", changed.c_str());
        }
    }
}
