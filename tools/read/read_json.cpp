// JSON strings and the array of one answer.
#include "read/read_json.h"

bool read_json = false;
bool read_tsv = false;

namespace {

struct json_array_state {
    bool first = true;
};
// Shared by the three array functions below, so only one array can be open at a time, whatever
// stream it goes to.
json_array_state array_state;

// Length of the UTF-8 sequence that starts at s[i] (1 to 4), or 0 when the
// bytes there are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t utf8_length(const std::string &s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A continuation byte (0x80 to 0xbf) cannot start a sequence and gets 0.
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || c >= 0xf5 || c == 0xc0 || c == 0xc1 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
    // The second byte settles what the lead byte leaves open: E0 9F is overlong, ED A0 starts a
    // surrogate, F4 90 lies past U+10FFFF.
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (c == 0xe0 && d < 0xa0) return 0;
    if (c == 0xed && d >= 0xa0) return 0;
    if (c == 0xf0 && d < 0x90) return 0;
    if (c == 0xf4 && d >= 0x90) return 0;
    return n;
}

}   // namespace

std::string json_quote(const std::string &s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (size_t n = utf8_length(s, i); n > 0) {
            out.append(s, i, n);
            // The loop adds the last 1 itself.
            i += n - 1;
        } else {
            out += "\\ufffd";
        }
    }
    return out + "\"";
}

std::string json_strings(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); i++) out += (i ? ", " : "") + json_quote(items[i]);
    return out + "]";
}

void read_json_open(FILE *out)
{
    array_state.first = true;
    std::fputc('[', out);
}

void read_json_item(FILE *out)
{
    std::fputs(array_state.first ? "\n" : ",\n", out);
    array_state.first = false;
}

void read_json_close(FILE *out)
{
    // With no item written the bracket follows "[" directly, giving "[]"; otherwise it goes on a
    // line of its own.
    std::fputs(array_state.first ? "]\n" : "\n]\n", out);
    array_state.first = true;
}
