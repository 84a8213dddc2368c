// Turns tzdata's zone1970.tab into a point-name file: one name per zone at the
// zone's principal location (ISO 6709 +-DDMM[SS]+-DDDMM[SS]), the last part of
// the zone name with "_" as a blank ("America/New_York" -> "New York").
//   tz2klp ZONE1970.TAB OUT.klp
#include "tools/pname/XPNameWriter.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One ISO 6709 component of `digits` whole degrees: sign, degrees, minutes and
// optional seconds. False when the text does not have that shape.
bool ParseComponent(const std::string& s, size_t& at, int degreeDigits, double& out)
{
    if (at >= s.size() || (s[at] != '+' && s[at] != '-'))
        return false;
    const double sign = s[at] == '-' ? -1.0 : 1.0;
    size_t end = at + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9')
        ++end;
    const std::string d = s.substr(at + 1, end - at - 1);
    const size_t rest = d.size() - size_t(degreeDigits);
    if (d.size() < size_t(degreeDigits) || (rest != 2 && rest != 4))
        return false;
    const double deg = std::stod(d.substr(0, size_t(degreeDigits)));
    const double min = std::stod(d.substr(size_t(degreeDigits), 2));
    const double sec = rest == 4 ? std::stod(d.substr(size_t(degreeDigits) + 2, 2)) : 0.0;
    out = sign * (deg + min / 60.0 + sec / 3600.0);
    at = end;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tz2klp ZONE1970.TAB OUT.klp\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "tz2klp: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<Veltrane::QOV::PName::tagEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string codes, coords, zone;
        if (!std::getline(fields, codes, '\t') || !std::getline(fields, coords, '\t') ||
            !std::getline(fields, zone, '\t'))
            continue;
        size_t at = 0;
        double lat = 0, lon = 0;
        if (!ParseComponent(coords, at, 2, lat) || !ParseComponent(coords, at, 3, lon) || at != coords.size())
            continue;
        std::string name = zone.substr(zone.rfind('/') + 1);
        for (char& c : name)
            if (c == '_')
                c = ' ';
        entries.push_back({lon, lat, name});
    }
    std::string error;
    if (!Veltrane::QOV::PName::WriteFile(argv[2], entries, error)) {
        std::fprintf(stderr, "tz2klp: %s\n", error.c_str());
        return 1;
    }
    std::printf("tz2klp: %zu names written to %s\n", entries.size(), argv[2]);
    return 0;
}
