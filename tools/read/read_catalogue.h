// idxread over several databases: a catalogue file, or --db given more than once.
//
// A catalogue is a text file, written by the release workflow or by hand:
//   zelvo-catalogue 1 FORMAT            first line; FORMAT genbank or embl
//   DIR<TAB>DIVDIR<TAB>DIVISIONS<TAB>ENTRIES
//                                       one line per database: its index
//                                       directory, its division-file directory
//                                       (both relative to the catalogue's own
//                                       directory unless they begin with '/'),
//                                       its division names separated by blanks,
//                                       and its entry count
// Empty lines and lines beginning with '#' are ignored.
//
// Every command but delete answers as one database holding the entries of all
// of them would: each database is opened, asked and closed in turn (the
// library holds one open database at a time), a name is answered by every
// database that holds it in catalogue order, list and query give the union,
// info each database and the totals.  A database that is missing, busy, of
// the other format or needs recovery is named on stderr and the others are
// still answered; the exit status is then the worst (highest) of the statuses.
//
// While it reads, idxread holds a shared lock on the catalogue file it opened:
// the workflow that replaces a catalogue waits for it before it removes the
// databases the new catalogue no longer names.
#pragma once

#include <string>
#include <vector>

struct catalogue_database {
    std::string dir;                     // index directory, as the process sees it
    std::string divisions_dir;           // division-file directory
    std::vector<std::string> divisions;  // from the catalogue (empty for --db)
    std::string where;                   // "FILE line N" or "--db DIR", for messages
};

struct catalogue {
    std::string path;                    // empty for a --db list
    int embl = -1;                       // 1 EMBL, 0 GenBank, -1 not declared
    std::vector<catalogue_database> databases;
};

// Reads a catalogue file.  False, with a message on stderr naming the file and
// the line, when it cannot be read or a line is not valid.  On success the
// file stays open and share-locked until the process ends.
bool catalogue_read(const std::string &path, catalogue *cat);

// The command line of one idxread run, as its main parsed it.
struct catalogue_command {
    std::string name;                    // info, entry, fasta, ...
    std::vector<std::string> args;       // its arguments
    std::string range;                   // fasta --range FROM..TO
    bool minus = false;                  // --strand -
    bool under = false;                  // list --under
    bool fasta = false;                  // query --fasta
    bool need_divisions = false;
};

// Runs the command over every database of cat; returns the exit status.
int catalogue_run(const catalogue &cat, const catalogue_command &cmd);

// The hook of idxread's main: with --catalogue FILE, --db given more than once,
// or (neither --db nor --catalogue given) ZELVO_CATALOGUE set, runs cmd over
// those databases and returns the exit status; -1 when one database is meant.
int catalogue_main(const std::vector<std::string> &db_options, const std::string &catalogue_option,
                   const catalogue_command &cmd);
