// Feature keys as keywords: the keyword of each feature key, found once a run rather than once a feature.
//
// Every feature of every entry names its key's keyword ("MISC_FEATURE" or a
// keyword under it), and finding a keyword walks two hash chains of KEYWORDS
// (the key's and its parent's).  A load meets a few dozen keys, millions of
// times: the record found the first time is remembered.  Keyword records are
// never removed or renumbered while a database is loaded, but the remembered
// record is still checked (in the file, same name, already under its parent)
// before it is taken, so that a record that no longer answers the name goes
// back through crekeyword.  Either way the keyword's record is left in pkey,
// as crekeyword leaves it.
#include <cstring>
#include <string>
#include <unordered_map>

#include "features/features.h"
#include "names/hierarchy.h"
#include "store/record_access.h"
#include "zelvo.h"

namespace {

struct feature_keywords_state {
    std::unordered_map<std::string, int> known;   // feature key -> KEYWORDS record
};
feature_keywords_state st;

bool is_misc_feature(const char *key) { return std::strcmp(key, "MISC_FEATURE") == 0; }

// The keyword as crekeyword makes or finds it.
int make_keyword(const char *key)
{
    return is_misc_feature(key) ? crekeyword(nullptr, "MISC_FEATURE") : crekeyword("MISC_FEATURE", key);
}

// Whether rec still is the keyword of key (its record then in pkey).
bool still_answers(int rec, const char *key)
{
    if (!record_in_file(kkey, rec)) return false;
    char padded[KEY_NAMELEN + 1];
    padtosize(padded, key, KEY_NAMELEN);
    for (int i = 0; i < KEY_NAMELEN; ++i) padded[i] = upper_ascii(padded[i]);
    record_read(kkey, rec, pkey);
    if (std::memcmp(pkey + KEY_NAME, padded, KEY_NAMELEN) != 0) return false;
    // A key keyword still at the root is moved under MISC_FEATURE by crekeyword.
    return is_misc_feature(key) || !is_keyw_root(rec);
}

}   // namespace

int feature_keyword(const char *key)
{
    std::string name(key);
    auto it = st.known.find(name);
    if (it != st.known.end() && still_answers(it->second, key)) return it->second;
    int rec = make_keyword(key);
    if (rec != 0) st.known[name] = rec;
    return rec;
}

void feature_keywords_reset(void) { st = {}; }
