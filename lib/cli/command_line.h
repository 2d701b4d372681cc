// What every program's command line shares: options with a value (--db DIR or --db=DIR, once), --version, and output that must reach its reader.
#pragma once

#include <cstdio>
#include <string>

// The version every program prints with --version.
inline constexpr char ZELVO_VERSION[] = "1.1.0";

// The option argv[*i] when it is name ("--db DIR" or "--db=DIR"): returns 1 with
// the value in *value and *i on the option's last word; 0 when argv[*i] is another
// word; -1 with *why set when the value is missing or empty, or when *seen says
// the option was given before (an option given twice is refused rather than one
// of its values silently winning).
int cli_option_value(int argc, char **argv, int *i, const char *name, std::string *value, bool *seen,
                     std::string *why);

// True when word is "--version"; then the program's version line is on standard output.
bool cli_version(const char *word, const char *program);

// From now on, a program whose standard output (or out, when not null) could not
// be written (a full disk, a closed pipe with SIGPIPE ignored) ends with a message
// on standard error and exit status 1, whatever it was going to return: an
// answer cut short is never reported as a success.  Call once, early in main.
void cli_check_output_at_exit(const char *program, FILE *out = nullptr);

// Flushes standard output (and the watched stream) now: 0, or 1 after the message.
int cli_flush_output(void);
