// The loader's log stream: standard output through one filter that counts the warnings and, when asked, leaves out the per-entry lines.
//
// Every line of the log passes here unchanged, byte for byte, except that with
// quiet on the "---->NAME" line of each entry is left out; the filter only
// looks at the first characters of each line.
#pragma once

#include <cstdio>

// Opens the log over descriptor fd (standard output): a stream to use as
// log_file, or null when it cannot be made (the caller then logs to stdout).
FILE *log_stream_open(int fd, bool quiet);

// Lines of the log, since it was opened, that begin with "Warning".
long log_stream_warnings(void);

// Forgets the counters (the stream itself is closed by whoever holds it).
void log_stream_reset(void);
