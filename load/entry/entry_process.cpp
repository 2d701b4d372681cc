// Loading one entry: records and addresses from its first line, the line dispatch, then completion or rejection.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "features/features.h"
#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "biblio/references.h"
#include "zelvo.h"
#include "text/starts_with.h"
#include "lines/flat_lines.h"

int seq_num = 0;
int loc_num = 0;
int non_chargee = 0;

namespace {

struct entry_state {
    // The file of rejected entries, opened at the first rejection of the run.
    FILE *err_file = nullptr;
    int pre_div = -1;   // division of the last entry written there
};
entry_state st;

void list_rejected(const char *name, int division, const char *err_name)
{
    if (st.err_file == nullptr && err_name != nullptr && err_name[0] != 0) st.err_file = std::fopen(err_name, "w");
    if (st.err_file == nullptr) return;
    if (division != st.pre_div) {
        if (st.pre_div != -1) std::fputs("//\n", st.err_file);
        if (division >= 0 && division < MAX_DIVISIONS) std::fprintf(st.err_file, "%s\n", gcgname[division]);
        st.pre_div = division;
    }
    std::fprintf(st.err_file, "%s\n", name);
    std::fflush(st.err_file);
}

// Everything the entry created goes: its links, its subsequences (also those an
// exon made for other entries, numbered after it), and the requests it filed.
void undo_entry(int lastsub_now, int saved_requests)
{
    remove_current_seq(seq_num, loc_num);
    undo_rejected_entry_subseqs(seq_num, lastsub_now);
    if (tot_request > saved_requests) tot_request = saved_requests;
}

void second_feature_table(int seq)
{
    char name[SUB_NAMELEN + 1];
    record_read(ksub, seq, psub);
    std::memcpy(name, psub + SUB_NAME, SUB_NAMELEN);
    int end = SUB_NAMELEN;
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == 0)) --end;
    name[end] = 0;
    std::fprintf(log_file, "Warning: entry %s has a second feature table: only the first one is loaded\n", name);
}

// The line loop of one entry, up to the line that starts its sequence.
// Returns the last SUBSEQ record in use.
int read_entry_lines(char *line, int size, int lastsub, int division, int type_count, int *type_nums,
                     char **type_names, char **type_abbrevs, int *type_num_words, char *location_buf,
                     char *qualifiers_buf, int *acc_result)
{
    const char *sequence_start = genbank ? "ORIGIN" : "SQ";
    const char *entry_start = genbank ? "LOCUS " : "ID   ";
    int refno = 0;
    // A second feature table would number its subsequences from the entry's
    // record again, over those of the first: only the first table is read, the
    // lines of any later one are passed over like unknown lines.
    bool table_read = false;
    bool after_fh = false;   // EMBL: the line before was an FH line
    auto read_table = [&]() {
        table_read = true;
        return process_features(in_flat, line, size, type_count, type_nums, type_names, type_abbrevs, type_num_words,
                                division, location_buf, qualifiers_buf, WORK_BUFFER_SIZE);
    };
    // The driver leaves the file at the entry's second line.
    read_flat_line(line, size);
    while (non_chargee == 0) {
        if (line[0] == 0 || starts_with(line, "//") || starts_with(line, entry_start)) {
            std::fputs(NO_SEQUENCE_MESSAGE, log_file);
            non_chargee = 1;
            break;
        }
        if (starts_with(line, sequence_start) || is_contig_line(line)) break;
        // A processor that would hand back its own first line unread must not
        // hold the loop: the line is then passed over.
        off_t before = ftello(in_flat);
        std::string first(line, strnlen(line, 12));
        bool dispatched = true;
        bool fh = !genbank && starts_with(line, "FH");
        if (genbank) {
            if (starts_with(line, "ACCESSION")) *acc_result = process_accession(line, size);
            else if (starts_with(line, "KEYWORDS")) process_keywords(line, size);
            else if (starts_with(line, "SOURCE")) process_source(line, size);
            else if (starts_with(line, "REFERENCE ")) process_reference(line, size, ++refno);
            else if (starts_with(line, "FEATURES")) {
                if (table_read) second_feature_table(seq_num);
                else lastsub = read_table();
            } else dispatched = false;
        } else {
            if (starts_with(line, "AC")) *acc_result = process_accession(line, size);
            else if (starts_with(line, "DT")) process_dt(line, size);
            else if (starts_with(line, "KW")) process_keywords(line, size);
            else if (starts_with(line, "OS")) process_os(line, size);
            else if (starts_with(line, "RN")) process_reference(line, size, ++refno);
            else if (starts_with(line, "FH")) {
                if (!table_read) lastsub = read_table();
                else if (!after_fh) second_feature_table(seq_num);
            } else dispatched = false;
        }
        bool unread = !dispatched || (ftello(in_flat) == before && first == std::string(line, strnlen(line, 12)));
        after_fh = fh && unread;
        if (unread) entry_next_line(line, size);
    }
    return lastsub;
}

// Completion of a loaded entry: requests, default codes and species, genetic
// code, header records.
int complete_entry(int lastsub, int *lastloc, int acc_result, int entry_code, int *entry_code_extra,
                   int release_keyword, char *location_buf, char *qualifiers_buf)
{
    if (acc_result == 1) complete_acc_request(loc_num, &lastsub, location_buf, qualifiers_buf, WORK_BUFFER_SIZE);
    add_liste_meres(seq_num);
    record_read(ksub, seq_num, psub);
    if (get_int(psub, SUB_TYPE) == 0) {
        add_to_smjlng(entry_code, seq_num, entry_code_extra);
        record_read(ksub, seq_num, psub);
        put_int(psub, SUB_TYPE, entry_code);
        record_write(ksub, seq_num, psub);
    }
    if (genbank && release_keyword != 0) link_seq_keyword(seq_num, release_keyword);
    record_read(kloc, loc_num, ploc);
    if (get_int(ploc, LOC_SPECIES) == 0) {
        int species = crespecies("UNCLASSIFIED", "UNKNOWN");
        fast_add_seq_to_spec(species, seq_num);
        record_read(kloc, loc_num, ploc);
        put_int(ploc, LOC_SPECIES, species);
        record_write(kloc, loc_num, ploc);
    }
    process_genetic_code(seq_num);
    *lastloc = loc_num;
    write_first_rec(ksub, lastsub, 0);
    write_first_rec(kloc, *lastloc, 0);
    return lastsub;
}

}   // namespace

int process_1_sequence(int *stop, int lastsub, int *lastloc, char *line, int size, int address_mode, int *lues_count,
                       int64_t entry_pos, int64_t seq_pos, int division, int type_count, int *type_nums,
                       char **type_names, char **type_abbrevs, int *type_num_words, char *location_buf,
                       char *qualifiers_buf, int entry_code, int *entry_code_extra, int release_keyword,
                       int *chargees_count, int *created_count, FILE *seq_file, const char *err_name)
{
    (void)seq_file;
    *stop = 0;
    char name[SUB_NAMELEN + 1] = "";
    int newsub = lastsub;
    seq_num = genbank ? process_locus(line, &newsub, lastloc, name) : process_id(line, &newsub, lastloc, name);
    if (address_mode || seq_num != 0) std::fprintf(log_file, "---->%s\n", name);
    std::fflush(log_file);
    if (seq_num == 0) {
        if (address_mode) std::fputs("already in database\n", log_file);
        return lastsub;
    }
    ++*lues_count;
    int saved_requests = tot_request;

    // Addresses of the entry's first line and of its sequence.
    int64_t sequence = flat_format ? calc_addr_seq(line, size) : seq_pos;
    if (sequence == NO_END_LINE) {
        std::fprintf(log_file, NO_END_LINE_MESSAGE, name);
        non_chargee = 1;
        sequence = entry_pos;
    } else if (sequence < 0) {
        std::fputs(NO_SEQUENCE_MESSAGE, log_file);
        non_chargee = 1;
        sequence = entry_pos;
    }
    if (flat_format && non_chargee == 0) {
        if (contig_at(sequence, division)) settle_contig_length(sequence, division, name);
        else settle_entry_length(count_flat_residues(in_flat, sequence), name);
    }
    uint32_t annot_addr = static_cast<uint32_t>(entry_pos);
    uint32_t seq_addr = static_cast<uint32_t>(sequence);
    // Addresses are 32-bit in every layout: an entry or a sequence that starts
    // past 4 GB of its file would be stored at a wrapped address and read back
    // as some other entry's text, so it stops the run like one the packed
    // encoding cannot hold.
    int64_t larger64 = entry_pos > sequence ? entry_pos : sequence;
    bool beyond_32_bits = larger64 < 0 || larger64 > int64_t(UINT32_MAX);
    if (!big_annots || beyond_32_bits) {
        uint32_t larger = static_cast<uint32_t>(larger64);
        int rank = -1;
        uint32_t offset = 0;
        if (!big_annots) goffset(poffset(division, larger), &rank, &offset);
        if (beyond_32_bits || rank != division || offset != larger) {
            // The first line has already linked the entry to its codes and
            // keywords: it is undone like a rejected entry before the run ends.
            std::fputs("ERROR: file too big for encoding address\n", log_file);
            if (address_mode) list_rejected(name, division, err_name);
            undo_entry(newsub, saved_requests);
            *stop = 1;
            return lastsub;
        }
        annot_addr = poffset(division, annot_addr);
        seq_addr = poffset(division, seq_addr);
    }
    record_read(kloc, loc_num, ploc);
    put_uint(ploc, LOC_ANNOT_ADDR, annot_addr);
    put_uint(ploc, LOC_SEQ_ADDR, seq_addr);
    if (big_annots) put_int(ploc, LOC_DIVISION, division);
    record_write(kloc, loc_num, ploc);
    addhsh(seq_num, ksub);

    int acc_result = 0;
    newsub = read_entry_lines(line, size, newsub, division, type_count, type_nums, type_names, type_abbrevs,
                              type_num_words, location_buf, qualifiers_buf, &acc_result);
    // Also for an entry already marked: whatever it links goes with the undo.
    if (genbank && starts_with(line, "ORIGIN")) process_origin(line);
    if (non_chargee == 0 && flat_format && is_contig_line(line)) newsub = process_contig(newsub, sequence, division, name);

    if (non_chargee != 0) {
        std::fputs("this sequence has not been inserted\n", log_file);
        if (address_mode) list_rejected(name, division, err_name);
        undo_entry(newsub, saved_requests);
        return lastsub;
    }
    newsub = complete_entry(newsub, lastloc, acc_result, entry_code, entry_code_extra, release_keyword, location_buf,
                            qualifiers_buf);
    ++*chargees_count;
    *created_count += newsub - seq_num;
    return newsub;
}

void entry_reset(void)
{
    if (st.err_file != nullptr) std::fclose(st.err_file);
    st = {};
    seq_num = loc_num = non_chargee = 0;
    genetic_code_reset();
}
