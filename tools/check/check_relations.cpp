// idxcheck: every record's own fields and lists, fragment chains, and the relations between records.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "db/records.h"
#include "names/names.h"

namespace {

// Sorts SUBSEQ records into kinds, checks the fields and lists of the records, and compares
// relations that are stored from two sides. check_subseq_records has to run first, because the
// later steps and walk_long read db.sub_kind. check_records then pushes number pairs into spools:
// the expected ones from the records that carry a property, the actual ones from the lists that
// point back. check_relations merges the two sides and reports the differences; it consumes the
// spools, so it runs once, after check_records. local_rec holds its own copy of a record, which
// later reads of other records cannot change.
struct local_rec {
    char b[LEN_LONGEST];
    local_rec(check_db &db, int file, int n) { std::memcpy(b, db.f[file].rec(n), static_cast<size_t>(db.f[file].reclen)); }
    int32_t at(int off) const { return get_int(b, off); }
};

// Blanks are accepted after the first character, since names are padded with them; a leading
// blank, and so a blank name, is refused.
bool printable_name(const char *p, int n)
{
    if (p[0] == ' ') return false;
    for (int i = 0; i < n; i++)
        if (static_cast<unsigned char>(p[i]) < 32 || static_cast<unsigned char>(p[i]) > 126) return false;
    return true;
}

// Tests the shape alone, on exactly 8 characters: month and day are not held to a range, so
// "99/99/99" passes.
bool date_form(const char *d)
{
    auto dig = [](char c) { return c >= '0' && c <= '9'; };
    return dig(d[0]) && dig(d[1]) && d[2] == '/' && dig(d[3]) && dig(d[4]) && d[5] == '/' && dig(d[6]) && dig(d[7]);
}

// A record pointer field that may be 0 and otherwise names a record of file,
// of SMJYT category cat when cat is given.  True when it names a usable record.
bool pointer_field(check_db &db, int owner, int rec, const char *field, int32_t v, int file, const char *cat)
{
    // 0 means not set and is no fault here; a caller that wants a warning for it gives its own.
    if (v == 0) return false;
    if (!db.f[file].valid(v)) {
        violation(db, owner, rec, "%s is %d, not a record of %s (2..%d)", field, v, db.f[file].name, db.f[file].count);
        return false;
    }
    // v is known to be a valid record by now, so its category can be looked up.
    if (cat != nullptr && !smjyt_category(db, v, cat)) {
        violation(db, owner, rec, "%s names SMJYT record %s, which is not of category \"%s\"", field,
                  rec_name(db, F_SMJYT, v).c_str(), cat);
        return false;
    }
    return true;
}

// The entry of 15 or 16 characters whose stored stem names subsequence s: one
// of the entries its pieces lie in (the loader gives such names only then).
int entry_of_stem(check_db &db, const local_rec &s, const std::string &stem)
{
    if (!long_name_form(stem)) return 0;
    check_file &ext = db.f[F_EXTRACT];
    int e = s.at(SUB_PEXT);
    // This runs before check_extract_chain has tested the chain, so steps bounds it: a chain
    // without a loop cannot be longer than the file. Bad links end the search silently, and
    // db.ext_used is left alone, or the later check would take these pieces for shared ones.
    for (int steps = 0; e >= 2 && e <= ext.count && steps < ext.count; ++steps) {
        int mere = get_int(ext.rec(e), EXT_MERE);
        if (db.f[F_SUBSEQ].valid(mere) && db.sub_kind[static_cast<size_t>(mere)] == SK_ENTRY) {
            char name[SUB_NAMELEN + 1];
            name_from_record(name, db.f[F_SUBSEQ].rec(mere) + SUB_NAME, SUB_NAMELEN);
            if (stem_of_entry(stem, name)) return mere;
        }
        e = get_int(ext.rec(e), EXT_NEXT);
    }
    return 0;
}

// Follows the EXTRACT chain of subsequence t, tests its pieces against their entries, and records
// in db.sub_expected that the entries must list t. complete turns false when the chain breaks or a
// piece has no usable entry, and the total length is then not compared.
void check_extract_chain(check_db &db, int t, const local_rec &s)
{
    check_file &ext = db.f[F_EXTRACT];
    int e = s.at(SUB_PEXT);
    long long sum = 0;
    int prev = 0;
    bool complete = true;
    while (e != 0) {
        if (e < 2 || e > ext.count) {
            if (prev == 0) violation(db, F_SUBSEQ, t, "pext names EXTRACT record %d, outside 2..%d", e, ext.count);
            else violation(db, F_EXTRACT, prev, "next is %d, outside 2..%d", e, ext.count);
            complete = false;
            break;
        }
        // db.ext_used is kept across subsequences, so this stops a loop as well as a piece that
        // another subsequence has claimed.
        if (db.ext_used[e]) {
            violation(db, F_EXTRACT, e, "reached twice (from SUBSEQ record %d): a loop or a piece shared by two subsequences",
                      t);
            complete = false;
            break;
        }
        db.ext_used[e] = 1;
        local_rec x(db, F_EXTRACT, e);
        int mere = x.at(EXT_MERE), first = x.at(EXT_FIRST), last = x.at(EXT_LAST), next = x.at(EXT_NEXT);
        // A piece may run backwards, and both ends count: 10..3 gives |3 - 10| + 1 = 8. The
        // subtraction is done in long long because damaged ends could overflow an int.
        sum += std::llabs(static_cast<long long>(last) - first) + 1;
        if (!db.f[F_SUBSEQ].valid(mere) || db.sub_kind[mere] != SK_ENTRY) {
            violation(db, F_EXTRACT, e, "mere is %d, not a live entry sequence (piece of SUBSEQ record %d)", mere, t);
            complete = false;
        } else {
            // Two pieces from the same entry push the same pair twice; the pair stream drops
            // repeats.
            db.sub_expected.push_back({mere, t});
            local_rec m(db, F_SUBSEQ, mere);
            int len = m.at(SUB_LENGTH);
            // Ordering the ends lets one test serve both directions: a piece 120..95 in an entry
            // of length 100 has hi 120 and is reported.
            int lo = std::min(first, last), hi = std::max(first, last);
            if (lo < 1 || hi > len)
                violation(db, F_EXTRACT, e, "piece %d..%d lies past the ends of SUBSEQ record %s (length %d)", first,
                          last, rec_name(db, F_SUBSEQ, mere).c_str(), len);
            // The piece keeps its own copy of the entry's sequence address, which must agree with
            // the one in LOCUS. An invalid LOCUS number is passed over here, as check_subseq_lists
            // reports it for the entry.
            int loc = m.at(SUB_PLOC);
            if (db.f[F_LOCUS].valid(loc)) {
                uint32_t want = get_uint(db.f[F_LOCUS].rec(loc), LOC_SEQ_ADDR);
                if (want != static_cast<uint32_t>(x.at(EXT_MERE_ADDR)))
                    violation(db, F_EXTRACT, e, "mere_addr %u differs from the sequence address %u of its mere",
                              static_cast<uint32_t>(x.at(EXT_MERE_ADDR)), want);
            }
        }
        // The pieces of a subsequence must be consecutive records. A jump is reported but still
        // followed, so the remaining pieces are checked too.
        if (next != 0 && next != e + 1)
            violation(db, F_EXTRACT, e, "next is %d, not the following record %d", next, e + 1);
        prev = e;
        e = next;
    }
    if (complete && sum != s.at(SUB_LENGTH))
        violation(db, F_SUBSEQ, t, "length %d differs from the sum %lld of its pieces", s.at(SUB_LENGTH), sum);
}

// Checks live SUBSEQ records: first the fields that entries and subsequences share, then those
// whose meaning depends on the kind. SUB_PLOC is a LOCUS record for an entry but a SHORTL list of
// addresses for a subsequence; SUB_PEXT is a negated LONGL block or 0 for an entry, and an EXTRACT
// record for a subsequence.
void check_subseq_lists(check_db &db)
{
    check_file &sub = db.f[F_SUBSEQ];
    for (int r = 2; r <= sub.count; r++) {
        char kind = db.sub_kind[r];
        // Deleted records and those that got no kind have no fields worth following.
        if (kind != SK_ENTRY && kind != SK_SUBSEQ) continue;
        local_rec s(db, F_SUBSEQ, r);
        if (s.at(SUB_LENGTH) < 0) violation(db, F_SUBSEQ, r, "length %d is negative", s.at(SUB_LENGTH));
        int type = s.at(SUB_TYPE);
        if (type == 0) warning(db, F_SUBSEQ, r, "type is not set");
        else if (pointer_field(db, F_SUBSEQ, r, "type", type, F_SMJYT, "04")) db.smj_expected.push_back({type, r});
        // The frame is the last two decimal digits: 402 gives 2 and passes, 403 gives 3 and is
        // reported. Negative values need their own test, since -103 % 100 is -3, which is not
        // above 2.
        int fgc = s.at(SUB_FRAME_GC);
        if (fgc < 0 || fgc % 100 > 2) violation(db, F_SUBSEQ, r, "frame_gc %d holds no frame 0, 1 or 2", fgc);
        for (int32_t k : walk_short(db, s.at(SUB_PLKEY), F_SUBSEQ, r, "plkey", F_KEYWORDS))
            db.key_expected.push_back({k, r});
        if (kind == SK_ENTRY) {
            int loc = s.at(SUB_PLOC);
            // The link must hold both ways: the LOCUS record named here has to name r in its sub
            // field.
            if (!db.f[F_LOCUS].valid(loc))
                violation(db, F_SUBSEQ, r, "entry sequence whose LOCUS record %d is not a record of LOCUS (2..%d)", loc,
                          db.f[F_LOCUS].count);
            else if (get_int(db.f[F_LOCUS].rec(loc), LOC_SUB) != r)
                violation(db, F_SUBSEQ, r, "names LOCUS record %d, whose sub is %d", loc,
                          get_int(db.f[F_LOCUS].rec(loc), LOC_SUB));
            int32_t pext = s.at(SUB_PEXT);
            if (pext != 0) {
                // INT32_MIN has no positive counterpart, so negating it would overflow. Other
                // values turn into a block number: -7 is the list that starts at LONGL block 7.
                if (pext == INT32_MIN) violation(db, F_SUBSEQ, r, "pext %d is no list", pext);
                else
                    for (int32_t t : walk_long(db, -pext, F_SUBSEQ, r, "subsequence list"))
                        db.sub_actual.push_back({r, t});
            }
            continue;
        }
        // a subsequence: its defining entry is named by the part before the full stop
        const char *dot = static_cast<const char *>(std::memchr(s.b, '.', SUB_NAMELEN));
        // Stays 0 when no defining entry is found; the addresses are then checked with rank 0 and
        // no pair is expected on that account.
        int definer = 0;
        if (dot == nullptr) {
            violation(db, F_SUBSEQ, r, "subsequence whose name holds no full stop");
        } else {
            // The index is searched with a name of full field width, so the part before the full
            // stop is padded with blanks: "ABC.X1" looks for "ABC" and 13 blanks.
            std::string parent(s.b, static_cast<size_t>(dot - s.b));
            parent.resize(SUB_NAMELEN, ' ');
            int named = name_index_find(db, db.sub_names, parent.data());
            int stem_entry = 0;
            // An entry of exactly that name wins; the stem is tried only when there is none.
            if (named == 0 || db.sub_kind[named] != SK_ENTRY)
                stem_entry = entry_of_stem(db, s, std::string(s.b, static_cast<size_t>(dot - s.b)));
            if (stem_entry != 0) {
                definer = stem_entry;
                db.sub_expected.push_back({definer, r});
            } else if (named == 0 || db.sub_kind[named] != SK_ENTRY)
                violation(db, F_SUBSEQ, r, "its defining entry %.*s is not in the database",
                          static_cast<int>(dot - s.b), s.b);
            else {
                definer = named;
                // The defining entry must list r even if no piece of r lies in it. If one does,
                // check_extract_chain pushes the same pair again, which does no harm.
                db.sub_expected.push_back({definer, r});
            }
        }
        std::vector<int32_t> addrs = walk_short(db, s.at(SUB_PLOC), F_SUBSEQ, r, "ploc_or_annots", T_ADDR);
        // Also reached when the walk broke off at its first cell, so one bad link can give two
        // reports.
        if (addrs.empty()) violation(db, F_SUBSEQ, r, "subsequence without the address of its feature");
        int rank = 0;
        if (definer != 0) {
            // A subsequence has no LOCUS record of its own, so the division comes from its
            // defining entry.
            int loc = get_int(db.f[F_SUBSEQ].rec(definer), SUB_PLOC);
            if (db.f[F_LOCUS].valid(loc)) rank = get_int(db.f[F_LOCUS].rec(loc), LOC_DIVISION);
        }
        for (int32_t a : addrs) check_address(db, F_SUBSEQ, r, "feature address", static_cast<uint32_t>(a), rank, 'f');
        if (db.protein) violation(db, F_SUBSEQ, r, "a subsequence in a protein database");
        else check_extract_chain(db, r, s);
    }
}

// Checks LOCUS records and gathers what their entries should be listed under. The pairs carry s,
// the entry's SUBSEQ number, not the LOCUS number r, because the lists they are compared with hold
// SUBSEQ records.
void check_locus_records(check_db &db)
{
    check_file &loc = db.f[F_LOCUS];
    for (int r = 2; r <= loc.count; r++) {
        local_rec l(db, F_LOCUS, r);
        int s = l.at(LOC_SUB);
        if (s == 0) {
            // A LOCUS record without an entry must be zero up to the dates. The two dates are
            // tested as one run of 2 * LOC_DATE_LEN bytes and must be wholly 0 or wholly 'x'; one
            // of each is reported.
            bool zero = all_bytes(l.b, LOC_DATE1, 0);
            if (zero && (all_bytes(l.b + LOC_DATE1, 2 * LOC_DATE_LEN, 0) || all_bytes(l.b + LOC_DATE1, 2 * LOC_DATE_LEN, 'x'))) continue;
            violation(db, F_LOCUS, r, "sub is 0 but the record is neither deleted (zeros, dates of 'x') nor rejected (all zero)");
            continue;
        }
        if (!db.f[F_SUBSEQ].valid(s) || db.sub_kind[s] != SK_ENTRY) {
            violation(db, F_LOCUS, r, "sub names SUBSEQ record %d, which is not a live entry sequence", s);
            continue;
        }
        // If the entry does not point back, the record is left here: pairs pushed from it would
        // charge its species and references to an entry that belongs to another LOCUS record.
        int back = get_int(db.f[F_SUBSEQ].rec(s), SUB_PLOC);
        if (back != r) {
            violation(db, F_LOCUS, r, "sub names SUBSEQ record %s, whose LOCUS record is %d",
                      rec_name(db, F_SUBSEQ, s).c_str(), back);
            continue;
        }
        int rank = l.at(LOC_DIVISION);
        // In a big database the division stands in this field and must index db.divs; otherwise
        // the field must be 0. The same rank is passed on to both address checks.
        if (db.big) {
            if (rank < 0 || rank >= static_cast<int>(db.divs.size()))
                violation(db, F_LOCUS, r, "division %d is not a division of the database", rank);
        } else if (rank != 0) {
            violation(db, F_LOCUS, r, "division is %d, but addresses carry the division in this database", rank);
        }
        check_address(db, F_LOCUS, r, "annot_addr", get_uint(l.b, LOC_ANNOT_ADDR), rank, 'a');
        check_address(db, F_LOCUS, r, "seq_addr", get_uint(l.b, LOC_SEQ_ADDR), rank, 's');
        // Neighbours must point at one another. The links are tested one step at a time and not
        // followed, so a damaged chain cannot trap the loop.
        int next = l.at(LOC_NEXT_LOCUS), prev = l.at(LOC_PREV_LOCUS);
        if (next != 0) {
            if (!loc.valid(next)) violation(db, F_LOCUS, r, "next_locus %d is not a record of LOCUS", next);
            else if (get_int(loc.rec(next), LOC_PREV_LOCUS) != r)
                violation(db, F_LOCUS, r, "next_locus is %d, whose prev_locus is not this record", next);
        }
        if (prev != 0) {
            if (!loc.valid(prev)) violation(db, F_LOCUS, r, "prev_locus %d is not a record of LOCUS", prev);
            else if (get_int(loc.rec(prev), LOC_NEXT_LOCUS) != r)
                violation(db, F_LOCUS, r, "prev_locus is %d, whose next_locus is not this record", prev);
        }
        int sp = l.at(LOC_SPECIES);
        // The same field is a SHORTL list of species in a protein database and a single SPECIES
        // record number otherwise.
        if (db.protein) {
            for (int32_t v : walk_short(db, sp, F_LOCUS, r, "species", F_SPECIES)) db.spec_expected.push_back({v, s});
        } else if (sp == 0) {
            warning(db, F_LOCUS, r, "species is not set");
        } else if (pointer_field(db, F_LOCUS, r, "species", sp, F_SPECIES, nullptr)) {
            db.spec_expected.push_back({sp, s});
        }
        if (pointer_field(db, F_LOCUS, r, "host", l.at(LOC_HOST), F_SPECIES, nullptr))
            db.host_expected.push_back({l.at(LOC_HOST), s});
        for (int32_t b : walk_short(db, l.at(LOC_PLREF), F_LOCUS, r, "plref", F_BIBLIO)) {
            db.bib_expected.push_back({b, s});
            const char *bib = db.f[F_BIBLIO].rec(b);
            // An entry is also expected under the journal and year of its references. Codes of a
            // wrong category are skipped without a report, since check_descriptor_records reports
            // them once for the BIBLIO record rather than for each entry that cites it.
            int j = get_int(bib, BIB_JOURNAL), y = get_int(bib, BIB_YEAR);
            if (smjyt_category(db, j, "02")) db.smj_expected.push_back({j, s});
            if (smjyt_category(db, y, "03")) db.smj_expected.push_back({y, s});
        }
        struct code_field { int off; const char *name; const char *cat; } codes[] = {
            {LOC_MOLECULE, "molecule", "01"}, {LOC_STATUS, "status", "00"}, {LOC_ORGANELLE, "organelle", "05"}};
        for (const code_field &c : codes)
            if (pointer_field(db, F_LOCUS, r, c.name, l.at(c.off), F_SMJYT, c.cat))
                db.smj_expected.push_back({l.at(c.off), s});
        for (int32_t a : walk_short(db, l.at(LOC_PLACC), F_LOCUS, r, "placc", F_ACCESS))
            db.acc_expected.push_back({a, s});
        if (!date_form(l.b + LOC_DATE1) || !date_form(l.b + LOC_DATE2))
            warning(db, F_LOCUS, r, "dates \"%.8s\" \"%.8s\" are not of the form MM/DD/YY", l.b + LOC_DATE1,
                    l.b + LOC_DATE2);
    }
}

// Gathers the actual side of most relations from the lists of the descriptor files. Authors are
// the exception, with both sides read here: the expected pairs from the references and the actual
// ones from the authors.
void check_descriptor_records(check_db &db)
{
    for (int r = 2; r <= db.f[F_BIBLIO].count; r++) {
        local_rec b(db, F_BIBLIO, r);
        for (int32_t s : walk_short(db, b.at(BIB_PLSUB), F_BIBLIO, r, "plsub", F_SUBSEQ)) db.bib_actual.push_back({r, s});
        for (int32_t a : walk_short(db, b.at(BIB_PLAUT), F_BIBLIO, r, "plaut", F_AUTHOR)) db.aut_expected.push_back({a, r});
        // Called for its reports; the result is not needed, because the journal and year pairs
        // come from the entries in check_locus_records.
        pointer_field(db, F_BIBLIO, r, "journal", b.at(BIB_JOURNAL), F_SMJYT, "02");
        pointer_field(db, F_BIBLIO, r, "year", b.at(BIB_YEAR), F_SMJYT, "03");
    }
    for (int r = 2; r <= db.f[F_AUTHOR].count; r++) {
        local_rec a(db, F_AUTHOR, r);
        for (int32_t b : walk_short(db, a.at(AUT_PLREF), F_AUTHOR, r, "plref", F_BIBLIO)) db.aut_actual.push_back({r, b});
        if (a.at(AUT_SPARE) != 0) warning(db, F_AUTHOR, r, "spare is %d, not 0", a.at(AUT_SPARE));
    }
    for (int r = 2; r <= db.f[F_ACCESS].count; r++) {
        // Dead records are filled with 'x', so their list field must not be read. std::min keeps
        // the test within the accession when that is shorter than ACC_DEAD_LEN.
        if (all_bytes(db.f[F_ACCESS].rec(r), std::min(db.acc_len, ACC_DEAD_LEN), 'x')) continue;   // a dead accession record
        int32_t plsub = access_plsub(db, r);
        for (int32_t s : walk_short(db, plsub, F_ACCESS, r, "plsub", F_SUBSEQ)) db.acc_actual.push_back({r, s});
    }
    for (int r = 2; r <= db.f[F_SMJYT].count; r++) {
        local_rec m(db, F_SMJYT, r);
        pointer_field(db, F_SMJYT, r, "text", m.at(SMJ_TEXT), F_TEXT, nullptr);
        for (int32_t s : walk_long(db, m.at(SMJ_PLONG), F_SMJYT, r, "plong")) db.smj_actual.push_back({r, s});
    }
    for (int r = 2; r <= db.f[F_KEYWORDS].count; r++) {
        local_rec k(db, F_KEYWORDS, r);
        pointer_field(db, F_KEYWORDS, r, "text", k.at(KEY_TEXT), F_TEXT, nullptr);
        std::vector<int32_t> v = walk_long(db, k.at(KEY_PLONG), F_KEYWORDS, r, "plong");
        for (int32_t s : v) db.key_actual.push_back({r, s});
        // True when at least one value passed walk_long, so a list holding nothing but refused
        // values counts as empty.
        db.key_has_seqs[r] = !v.empty();
    }
    for (int r = 2; r <= db.f[F_SPECIES].count; r++) {
        local_rec sp(db, F_SPECIES, r);
        pointer_field(db, F_SPECIES, r, "text", sp.at(SPEC_TEXT), F_TEXT, nullptr);
        std::vector<int32_t> v = walk_long(db, sp.at(SPEC_PLONG), F_SPECIES, r, "plong");
        for (int32_t s : v) db.spec_actual.push_back({r, s});
        std::vector<int32_t> h = walk_long(db, sp.at(SPEC_PLHOST), F_SPECIES, r, "plhost");
        for (int32_t s : h) db.host_actual.push_back({r, s});
        // A species counts as used when it is named as a host alone, too.
        db.spec_has_seqs[r] = !v.empty() || !h.empty();
    }
}

// Compares a relation as the writers must keep it (expected) with what the
// lists hold (actual).  Missing pairs are violations; extra ones are
// violations when the relation holds both ways, warnings otherwise.
void compare(check_db &db, pair_spool &expected_pairs, pair_spool &actual_pairs, int file_a, const char *field,
             int file_b, bool both_ways, const char *source)
{
    // Both streams are sorted by a, then b, so one pass finds the differences. Expected (4,7),
    // (4,9) against actual (4,7), (4,8): the first pair matches, (4,8) is smaller than (4,9) and
    // so is extra, and (4,9) is left over as missing.
    pair_stream expected(expected_pairs), actual(actual_pairs);
    while (!expected.done() || !actual.done()) {
        // done() is asked before top(), because a finished stream still returns its last pair.
        if (actual.done() || (!expected.done() && expected.top() < actual.top())) {
            violation(db, file_a, expected.top().a, "%s lacks %s record %d, although %s", field, db.f[file_b].name,
                      expected.top().b, source);
            expected.next();
        } else if (expected.done() || actual.top() < expected.top()) {
            if (both_ways)
                violation(db, file_a, actual.top().a, "%s holds %s record %d, although not %s", field,
                          db.f[file_b].name, actual.top().b, source);
            else
                warning(db, file_a, actual.top().a, "%s holds %s record %d, although not %s", field,
                        db.f[file_b].name, actual.top().b, source);
            actual.next();
        } else {
            expected.next();
            actual.next();
        }
    }
}

}   // namespace

// Gives live and deleted records their kind. An empty record or one with a bad name is reported
// and keeps the kind it had, so later steps that ask for an entry or a subsequence pass it by.
void check_subseq_records(check_db &db)
{
    check_file &sub = db.f[F_SUBSEQ];
    for (int r = 2; r <= sub.count; r++) {
        const char *p = sub.rec(r);
        // This has to precede the name test, as 16 'x' would also pass for a printable name.
        if (all_bytes(p, SUB_NAMELEN, 'x')) {
            db.sub_kind[r] = SK_DELETED;
            if (!all_bytes(p + SUB_NAMELEN, LEN_SUBSEQ - SUB_NAMELEN, 0))
                violation(db, F_SUBSEQ, r, "deleted record (name of 16 'x') whose other fields are not all 0");
            continue;
        }
        if (all_bytes(p, LEN_SUBSEQ, 0)) {
            violation(db, F_SUBSEQ, r, "empty record inside the records in use (neither live nor deleted)");
            continue;
        }
        if (!printable_name(p, SUB_NAMELEN)) {
            violation(db, F_SUBSEQ, r, "name is not a printable, left-aligned name");
            continue;
        }
        // The sign decides: a positive SUB_PEXT is the first EXTRACT record of a subsequence,
        // while 0 or a negative value marks an entry.
        db.sub_kind[r] = get_int(p, SUB_PEXT) <= 0 ? SK_ENTRY : SK_SUBSEQ;
    }
}

void check_records(check_db &db)
{
    // The order decides who is blamed for a shared cell or block: the list walked first claims it,
    // and the violation is reported against the later one.
    check_subseq_lists(db);
    check_locus_records(db);
    check_descriptor_records(db);
}

void check_relations(check_db &db)
{
    // The flag is true where an extra pair is a violation: accessions, references, authors and
    // keywords. For species, hosts, codes and subsequence lists an extra pair gives a warning,
    // while a missing one is a violation for these as well.
    compare(db, db.acc_expected, db.acc_actual, F_ACCESS, "plsub", F_SUBSEQ, true,
            "the entry lists this accession");
    compare(db, db.bib_expected, db.bib_actual, F_BIBLIO, "plsub", F_SUBSEQ, true, "the entry cites this reference");
    compare(db, db.aut_expected, db.aut_actual, F_AUTHOR, "plref", F_BIBLIO, true,
            "the reference lists this author");
    compare(db, db.key_expected, db.key_actual, F_KEYWORDS, "plong", F_SUBSEQ, true,
            "the sequence lists this keyword");
    compare(db, db.spec_expected, db.spec_actual, F_SPECIES, "plong", F_SUBSEQ, false,
            "the entry names this species");
    compare(db, db.host_expected, db.host_actual, F_SPECIES, "plhost", F_SUBSEQ, false,
            "the entry names this host");
    compare(db, db.smj_expected, db.smj_actual, F_SMJYT, "plong", F_SUBSEQ, false,
            "the sequence (or its entry or reference) carries this code");
    compare(db, db.sub_expected, db.sub_actual, F_SUBSEQ, "subsequence list", F_SUBSEQ, false,
            "the subsequence takes a piece from it or is defined by it");
}
