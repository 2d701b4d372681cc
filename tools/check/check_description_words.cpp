// The word index of descriptions (DESCWORDS), when the database has one: sound, and, when it is current, of exactly the live entries.
//
// The file is derived data that idxread makes again whenever it is missing,
// stale or damaged, so what is wrong with it is a warning: the twelve index
// files are not at fault, and removing the file mends it.
#include "check/check.h"

#include "db/division_names.h"
#include "text/description_words.h"

void check_description_words(check_db &db)
{
    std::string dir = db.opt.db_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    desc_words index;
    std::string why;
    int r = desc_words_read(dir + DESC_WORDS_FILE, &index, &why);
    if (r == 0) return;
    if (r < 0) {
        warning_named(db, DESC_WORDS_FILE, "%s; idxread makes it again at the next description: query", why.c_str());
        return;
    }
    // Whether it is current depends on the division files, as for idxread.
    if (db.opt.divisions_dir.empty()) return;
    std::string divdir = db.opt.divisions_dir;
    if (divdir.back() != '/') divdir += '/';
    std::vector<std::pair<std::string, std::string>> divs;
    for (const check_division &d : db.divs) {
        std::string ext = !db.flat ? ".ref" : (db.embl_kind && !db.genbank_kind) || db.protein ? ".dat" : ".seq";
        divs.emplace_back(d.name, division_file_path(divdir, d.name, ext));
    }
    // A stale file is never read: the next description: query replaces it.
    if (desc_words_stamp(dir, divs) != index.stamp) return;
    std::vector<int> records = desc_words_records(index);
    size_t at = 0;
    long long missing = 0, extra = 0;
    int first_missing = 0, first_extra = 0;
    int count = static_cast<int>(db.sub_kind.size());
    for (int n = 1; n < count; n++) {
        bool entry = db.sub_kind[static_cast<size_t>(n)] == SK_ENTRY;
        while (at < records.size() && records[at] < n) {
            if (extra++ == 0) first_extra = records[at];
            at++;
        }
        bool listed = at < records.size() && records[at] == n;
        if (listed) at++;
        if (entry && !listed && missing++ == 0) first_missing = n;
        if (!entry && listed && extra++ == 0) first_extra = n;
    }
    for (; at < records.size(); at++)
        if (extra++ == 0) first_extra = records[at];
    if (missing > 0)
        warning_named(db, DESC_WORDS_FILE, "lacks %lld live entries (the first SUBSEQ record %d); remove the file",
                      missing, first_missing);
    if (extra > 0)
        warning_named(db, DESC_WORDS_FILE, "lists %lld records that are no live entry (the first %d); remove the file",
                      extra, first_extra);
}
