// The word index of entry descriptions: the file "DESCWORDS" beside the index files, and the matching rule of description terms.
//
// Descriptions (GenBank DEFINITION, EMBL DE) are kept only in the division
// files; a query term over them would read every entry's head.  The word index
// is derived data: made from one pass over the descriptions, never part of the
// twelve index files (whose layouts it leaves alone), and used only while its
// stamp equals the stamp of the database state it was made from, so a stale or
// damaged file is rebuilt, never believed.  Losing it loses nothing.
//
// The rule (the same with or without the index): the description and the
// words are upper-cased (ASCII letters); the words match where they stand in
// the description as one piece, and where a piece begins (ends) with a word
// character (A-Z, 0-9, _) the description must not carry one more word
// character just before (after) it.  With prefix, the end is left open:
// "KINASE" as a prefix matches KINASES and KINASE-LIKE, not PROTEINKINASE.
// A word of the index is a maximal run of word characters.  Every run of word
// characters inside the words must then be a whole word of the description
// (the end run with prefix: the beginning of one), which the index answers;
// when the words are one run and nothing else, that answer is the match, and
// otherwise the descriptions stored in the file settle the candidates.
//
// Layout of "DESCWORDS" (integers big-endian, u32 unless said):
//   OFFSET SIZE DESCRIPTION
//        0    8 magic "ZLVDESC1"
//        8    8 stamp (u64) of the database state the file was made from
//       16    4 E, entries
//       20    4 W, distinct words
//       24    4 T, bytes of the descriptions
//       28    4 B, bytes of the words
//       32    4 P, record numbers in the posting lists
//       36    4 zero
//       40   8E per entry, in increasing record order: its SUBSEQ record, the
//               offset of its description in the descriptions
//    ...     8W per word, in increasing byte order: the offset of the word in
//               the words, the index of its first record in the posting lists
//    ...      T the descriptions, upper-cased, one after the other
//    ...      B the words, one after the other (each ends where the next begins)
//    ...     4P the posting lists, each in increasing record order
//    ...      8 FNV-1a 64 (u64) of every byte before it
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr const char *DESC_WORDS_FILE = "DESCWORDS";

// An index in memory: the bytes of a file, checked, and views into them.
struct desc_words {
    std::string bytes;
    uint64_t stamp = 0;
    uint32_t entries = 0, words = 0;
    size_t entry_at = 0, word_at = 0, text_at = 0, wbytes_at = 0, post_at = 0;
    uint32_t text_len = 0, wbytes_len = 0, posts = 0;
};

// True when c is a word character of the rule above (upper case).
inline bool desc_word_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
// s with its ASCII letters in upper case.
std::string desc_upper(std::string s);
// The rule itself, over one description (upper-cased) and the words (upper-cased, not empty).
bool desc_holds(std::string_view text, std::string_view words, bool prefix);

// Makes the index of descriptions (record, description as read; records
// increasing) with stamp.  False, with *why, when it would not fit the layout
// (4 GB of text or words).
bool desc_words_make(const std::vector<std::pair<int, std::string>> &descriptions, uint64_t stamp, desc_words *out,
                     std::string *why);
// Takes the bytes of a file: true when they are a whole, sound index; false
// with *why otherwise (short, another magic, a bad sum, an offset or record out
// of order or out of bounds).
bool desc_words_parse(std::string bytes, desc_words *out, std::string *why);

// The records whose description the words (as the user gave them) hold, by the
// rule above, in increasing order.  words must hold a character.
std::vector<int> desc_words_match(const desc_words &index, const std::string &words, bool prefix);

// The stamp of the database in db_dir (with its trailing slash) as it is now,
// for the divisions given as (name, path of the file their descriptions come
// from), in rank order: made from the checksums of every page of every index
// file (CHECKSUMS; without that file, the size and modification time of each)
// and the size of each, the division stamps of the loads (DIVSTAMPS), each
// division's name and the identity (device, inode), size and modification time
// of its file, and the version of the rule that reads descriptions.  A load, a
// re-sort, a deletion, another division directory or a changed division file
// give another stamp.
uint64_t desc_words_stamp(const std::string &db_dir, const std::vector<std::pair<std::string, std::string>> &divisions);

// The entries of the index (their SUBSEQ records), in increasing order.
std::vector<int> desc_words_records(const desc_words &index);

// Reads the file at path: 1 with a sound index; 0 when there is no file; -1
// with *why when it cannot be read or is not sound.
int desc_words_read(const std::string &path, desc_words *out, std::string *why);
// Writes the index to path whole: into a file of its own beside it, synced,
// renamed over path, the directory synced, so a crash leaves the old file, the
// new one or none, never a part.  0, or -1 with *why.
int desc_words_write(const std::string &path, const desc_words &index, std::string *why);
