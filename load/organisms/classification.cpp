// Loader: the classification lines of an organism, turned into the chain of taxa under which its species is placed.
//
// Only the taxa after the deepest one already in SPECIES are created: an
// existing taxon is never moved, so a classification that disagrees with the
// database's tree above that point changes nothing there.
#include <cstring>
#include <string>
#include <vector>

#include "driver/idxload.h"
#include "organisms/organisms.h"
#include "zelvo.h"
#include "lines/flat_lines.h"

namespace {

constexpr int CLASSIF_SIZE = 1500;   // the joined lines, and the taxa as stored, each within 1499 characters
constexpr size_t MAX_TAXON = 40;     // a SPECIES name
const char unclassif[] = "UNCLASSIFIED";

struct classification_state {
    char result[MAX_TAXON + 1] = {};
};
classification_state st;

bool is_classif_line(const char *line)
{
    return line[0] == ' ' || std::strncmp(line, "OC ", 3) == 0 || std::strncmp(line, "XX", 2) == 0;
}

const char *unclassified(int *ntaxa)
{
    if (ntaxa != nullptr) *ntaxa = 0;
    std::snprintf(st.result, sizeof st.result, "%s", unclassif);
    return st.result;
}

}   // namespace

const char *proc_classif(char *line, int size, int *ntaxa)
{
    std::string buffer;
    bool overflow = false;
    while (line[0] != 0 && is_classif_line(line)) {
        if (std::strncmp(line, "XX", 2) != 0) {
            std::string text = join_physical_line(line, size);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                text.pop_back();
            // From the blank before this line's first word: it separates the
            // line's taxa from those of the previous line.
            size_t first = text.size() > 2 ? text.find_first_not_of(' ', 2) : std::string::npos;
            if (first != std::string::npos) {
                std::string piece = text.substr(first - 1);
                if (overflow || buffer.size() + piece.size() >= CLASSIF_SIZE - 1) overflow = true;
                else buffer += piece;
            }
        }
        entry_next_line(line, size);
    }
    if (buffer.empty() || overflow) return unclassified(ntaxa);
    while (!buffer.empty() && buffer.back() == ' ') buffer.pop_back();
    if (!buffer.empty() && buffer.back() == '.') buffer.pop_back();

    std::vector<std::string> taxa;
    size_t stored = 0;
    size_t pos = 0;
    while (pos <= buffer.size()) {
        size_t end = buffer.find(';', pos);
        if (end == std::string::npos) end = buffer.size();
        std::string piece = buffer.substr(pos, end - pos);
        pos = end + 1;
        size_t start = piece.find_first_not_of(' ');
        if (start == std::string::npos) continue;   // an empty piece names no taxon
        piece = piece.substr(start, MAX_TAXON);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        majuscules(piece.data());
        stored += piece.size() + 1;
        if (stored >= CLASSIF_SIZE) return unclassified(ntaxa);
        taxa.push_back(piece);
    }
    if (taxa.empty()) return unclassified(ntaxa);

    int deepest = -1;
    for (int i = static_cast<int>(taxa.size()) - 1; i >= 0; --i) {
        if (iknum(taxa[static_cast<size_t>(i)].c_str(), kspec) != 0) {
            deepest = i;
            break;
        }
    }
    if (deepest < 0) {
        crespecies(nullptr, taxa[0].c_str());
        deepest = 0;
    }
    for (size_t i = static_cast<size_t>(deepest) + 1; i < taxa.size(); ++i) crespecies(taxa[i - 1].c_str(), taxa[i].c_str());

    if (ntaxa != nullptr) *ntaxa = static_cast<int>(taxa.size());
    std::snprintf(st.result, sizeof st.result, "%s", taxa.back().c_str());
    return st.result;
}
