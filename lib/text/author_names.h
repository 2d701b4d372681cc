// Author surnames as the database files them (upper-case author text in, surnames of at most 20 characters out).
#pragma once

// Reads the next piece of author text: out receives its surname (at most max - 1
// characters) or an empty string.  Returns the position after the piece, or
// null when the piece ended the text (out may still hold a surname).
const char *next_auth_name(const char *text, char *out, int max, int first_only);
// Cuts name to 20 characters and removes its trailing blanks; returns name.
char *format_auteur(char *name);
