// JSON answers of idxread (--json): strings escaped so that any byte of a name or a description gives valid JSON, and the commas between the items of one document.
//
// Every command that answers in JSON writes one document: info an object,
// entry, subseqs, list and query an array with one object per entry or
// sequence (across every name given).  Strings are UTF-8: quotes, backslashes
// and control bytes are escaped, and bytes that do not form UTF-8 (Latin-1
// letters of old entries, stray bytes) are replaced by U+FFFD.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Answers in JSON (--json) rather than in lines of text; or, for the tabular
// answers (subseqs, list, query), tab-separated lines under a header line (--tsv).
extern bool read_json;
extern bool read_tsv;

// s as a JSON string, quotes included.
std::string json_quote(const std::string &s);
// A JSON array of strings.
std::string json_strings(const std::vector<std::string> &items);

// The document's array: "[" when opened, "," before every item but the first, "]" and a newline at the end.
void read_json_open(FILE *out);
void read_json_item(FILE *out);
void read_json_close(FILE *out);
