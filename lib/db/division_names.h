// Division names, checked the same way wherever one enters, and the division files they name, found whatever the case of the file name.
//
// A division name is the base name of its file without the extension the
// database kind gives it (NAME.seq, NAME.dat, NAME.ref): so it is never a path
// ("/" or the directories "." and ".."), never carries an extension of its own
// (gbpri1.seq would name gbpri1.seq.seq), and fits the 15 characters of its
// SMJYT record.  Release files come in lower case while the names are often
// written in upper case: a division file is found under its exact name first,
// then under the one file of its directory whose name matches whatever the case.
#pragma once

#include <string>

// Longest division name: the name field of a division record.
inline constexpr int DIVISION_NAME_MAX = 15;

// "" when name is a valid division name, else why it is not (a phrase that can
// follow "bad division name NAME: ").
std::string division_name_check(const std::string &name);

// Path of the file NAME + ext in directory dir (with or without its final "/";
// an empty dir is the current directory).  The exact name when that file exists;
// else the one file of dir whose name equals NAME + ext ignoring case; else the
// exact path, whose opening then fails as it always did.  A compressed
// division (NAME + ext + ".gz", opened by the stream layer for the plain name)
// is matched the same way, and the plain name given back.  *matches (when not
// null) receives the number of files of another case that match (so 0 or 1 for
// the path given back; 2 or more means that none of them was taken).
std::string division_file_path(const std::string &dir, const std::string &name, const std::string &ext,
                               int *matches = nullptr);
