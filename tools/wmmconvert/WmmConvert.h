#pragma once
// Conversion of a coefficient file in the published WMM layout (an epoch line
// "epoch name date", then "n m g h dg dh" lines, ended by a line of nines) into
// the 80-column multi-model layout the geomagnetic model reads: one header line
// "   name epoch max1 max2 max3 yrmin yrmax altmin altmax tag 0" and one line
// "n m g h dg dh tag line" per coefficient pair. Numbers are written and read in
// the "C" notation whatever the process locale is.

#include <string>
#include <string_view>

namespace Veltrane::QOV::Tools {

/// Fields of one model header.
struct tagCofHeader {
    std::string name;      ///< at most 8 characters, no blanks
    double epoch = 0.0;    ///< decimal year of the secular-variation terms
    int max1 = 0;          ///< degree of the main field
    int max2 = 0;          ///< degree of the secular variation, 0 for none
    int max3 = 0;
    double yrMin = 0.0;    ///< validity, decimal years
    double yrMax = 0.0;
    double altMin = 0.0;   ///< km
    double altMax = 0.0;   ///< km
};

/// A decimal number as the files carry it: two decimals when that keeps the
/// value exactly, else the shortest text that reads back as the same double.
std::string FormatCofNumber(double value);

/// The 80-character header line (no line feed); empty when a field does not fit
/// or the name is empty, longer than 8 characters or holds a blank.
std::string FormatCofHeader(const tagCofHeader& header, std::string_view tag);

/// The 80-character coefficient line (no line feed) with the four numbers given
/// as text (each at most 13 characters); empty when a field does not fit.
std::string FormatCofCoefficient(int n, int m, std::string_view g, std::string_view h, std::string_view dg,
                                 std::string_view dh, std::string_view tag, int lineNumber);

/// Converts the text of a published WMM coefficient file. The model keeps its
/// name and epoch, both degrees are the highest degree of the file, and it is
/// valid from the epoch to the epoch + 5 years, from -1 km to 850 km. The
/// coefficient texts are copied unchanged. False, with a message in `error`,
/// for a missing or bad epoch line, a bad or out-of-order coefficient line, a
/// degree above 13 or a set that stops inside a degree.
bool ConvertWmmToCof(std::string_view wmm, std::string& cof, std::string& error);

}  // namespace Veltrane::QOV::Tools
