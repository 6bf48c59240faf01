/*
 * Writes figures and sample arrays as PNG files. A figure is rendered, cropped to its content and
 * passed on as an 8-bit colour image; writepngimage then reads the options, checks the image, and
 * settles the colour type and after it the bit depth, on which the conversion of the samples
 * depends. The results are gathered in one PngWrite, and the file is written only as the last
 * step, so input rejected by the checks here throws before any writing. Unknown option names are
 * not errors but become text chunks.
 */
#include "plot/exportpng.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <iostream>
#include <optional>

#include "base/error.hpp"
#include "base/message.hpp"
#include "base/textscan.hpp"
#include "plot/pngfile.hpp"

namespace veld {
namespace {

// The names are lower case because readPngOptions compares them with a lower-cased option name. No
// entry may be the beginning of another, or its full name would count as ambiguous. The array size
// must match the list, since a spare slot would hold a null pointer that is turned into a
// string_view.
const std::array<const char*, 21> kProps = {
    "interlacetype", "transparency", "bitdepth",   "significantbits", "alpha",        "background", "gamma",
    "chromaticities", "xresolution", "yresolution", "resolutionunit", "title",        "author",     "description",
    "copyright",     "creationtime", "software",   "disclaimer",      "warning",      "source",     "comment"};

const char* textKeyword(const std::string& prop) {
    static const std::array<std::pair<const char*, const char*>, 10> k = {{{"title", "Title"},
                                                                           {"author", "Author"},
                                                                           {"description", "Description"},
                                                                           {"copyright", "Copyright"},
                                                                           {"creationtime", "Creation Time"},
                                                                           {"software", "Software"},
                                                                           {"disclaimer", "Disclaimer"},
                                                                           {"warning", "Warning"},
                                                                           {"source", "Source"},
                                                                           {"comment", "Comment"}}};
    for (const auto& [p, key] : k)
        if (prop == p) return key;
    return nullptr;
}

// Accepts a single number, a list or a matrix and returns a flat list; a matrix is read column by
// column. Text and other types throw with the property's name in the message.
std::vector<double> numbers(const PngOptionValue& v, const std::string& name) {
    if (const double* d = std::get_if<double>(&v)) return {*d};
    if (const auto* vec = std::get_if<std::vector<double>>(&v)) return *vec;
    if (const auto* m = std::get_if<Eigen::MatrixXd>(&v)) return std::vector<double>(m->data(), m->data() + m->size());
    throw Error(fmt::format("The value of {} must be numeric", name));
}

const std::string& text(const PngOptionValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    throw Error("Text chunk must be a string.");
}

// Date number (days from the year 0, fraction of a day) as dd-mmm-yyyy HH:MM:SS.
std::string dateText(double dn) {
    static const char* mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const double dayf = std::floor(dn);
    long secs = std::lround((dn - dayf) * 86400);
    long z = static_cast<long>(dayf) - 719529 + 719468;  // days from 1970 shifted to 0000-03-01
    // Rounding can lift the last half second of a day to 86400, which would print as hour 24; it
    // is carried into the next day instead.
    if (secs >= 86400) {
        secs -= 86400;
        ++z;
    }
    // An era is 400 years, or 146097 days. Integer division truncates towards zero, so negative
    // days are shifted first to get the era below.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March = 0, so 0 to 9 are March to December, and 10 and 11 are January
    // and February, which belong to the next calendar year.
    const long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return fmt::format("{:02d}-{}-{:04d} {:02d}:{:02d}:{:02d}", d, mon[m - 1], y, secs / 3600, secs / 60 % 60,
                       secs % 60);
}


// The options of writepngimage, by property; names may be cut short, other
// names are text chunks of their own.
struct PngSettings {
    std::string interlace = "none";
    std::vector<double> transparency, sigbits, background, chromaticities;
    std::optional<double> bitdepth, gamma, xres, yres;
    std::optional<Eigen::MatrixXd> alpha;
    std::string resunit;
    std::vector<std::pair<std::string, std::string>> textchunks;
};

PngSettings readPngOptions(const std::vector<PngOption>& options) {
    PngSettings s;
    for (const PngOption& o : options) {
        const std::string name = lower(o.name);
        std::vector<const char*> hits;
        // An option name matches every property it begins: "bit" finds only bitdepth, while "c"
        // finds four and is refused as ambiguous. An empty name would match all of them, so it is
        // excluded and ends in checkkeyword, which throws.
        for (const char* p : kProps)
            if (std::string_view(p).substr(0, name.size()) == name && !name.empty()) hits.push_back(p);
        if (hits.empty()) {
            // The keyword keeps the spelling and case of the caller; only the comparison with the
            // known names uses lower case.
            s.textchunks.emplace_back(checkkeyword(o.name), checktextitem(text(o.value)));
            continue;
        }
        if (hits.size() > 1) throw Error(fmt::format("Ambiguous parameter name \"{}\"", name));
        const std::string prop = hits[0];
        if (prop == "interlacetype") s.interlace = lower(text(o.value));
        else if (prop == "transparency") s.transparency = numbers(o.value, prop);
        else if (prop == "bitdepth") s.bitdepth = numbers(o.value, prop).at(0);
        else if (prop == "significantbits") s.sigbits = numbers(o.value, prop);
        else if (prop == "alpha") {
            if (const auto* m = std::get_if<Eigen::MatrixXd>(&o.value))
                s.alpha = *m;
            else
                throw Error("Invalid class for alpha");
        } else if (prop == "background") s.background = numbers(o.value, prop);
        else if (prop == "gamma") s.gamma = numbers(o.value, prop).at(0);
        else if (prop == "chromaticities") s.chromaticities = numbers(o.value, prop);
        else if (prop == "xresolution") s.xres = numbers(o.value, prop).at(0);
        else if (prop == "yresolution") s.yres = numbers(o.value, prop).at(0);
        else if (prop == "resolutionunit") s.resunit = lower(text(o.value));
        else if (prop == "creationtime") {
            // The creation time may be text or a date number, so it is handled before the general
            // text properties, which accept text only.
            const std::string t = std::holds_alternative<std::string>(o.value)
                                      ? std::get<std::string>(o.value)
                                      : dateText(numbers(o.value, prop).at(0));
            s.textchunks.emplace_back("Creation Time", t);
        } else if (const char* key = textKeyword(prop)) {
            s.textchunks.emplace_back(key, checktextitem(text(o.value)));
        }
    }
    return s;
}

// The image must be 1 or 3 planes of a known class with all its samples, and
// the alpha plane its size.
void checkImage(const PngImage& data, const PngSettings& s) {
    if (data.planes != 1 && data.planes != 3) throw Error("Invalid input image.");
    if (data.cls == PngImage::Class::Other) throw Error("Unsupported input data class.");
    // The product is formed in size_t so that large images do not overflow int. Later steps index
    // the samples by row, column and plane and rely on this count.
    if (data.v.size() != size_t(data.rows) * data.cols * data.planes || data.rows < 1 || data.cols < 1)
        throw Error("Invalid input image.");
    if (s.alpha && (s.alpha->rows() != data.rows || s.alpha->cols() != data.cols))
        throw Error("ALPHA must have the same number of rows and columns as the image data.");
}

// PNG colour type: 1 palette, 2 colour, 4 alpha; indexed with alpha is an error.
int colourType(const PngImage& data, const Eigen::MatrixXd& map, const PngSettings& s) {
    const bool isTruecolor = data.planes == 3;
    // A colour map given with a three-plane image is ignored; only a single plane can be indexed.
    const bool paletteUsed = map.size() > 0 && !isTruecolor;
    const bool colorUsed = paletteUsed || isTruecolor;
    const bool alphaUsed = s.alpha.has_value() && s.alpha->size() > 0;
    // The sum follows the PNG flags: grey is 0, colour 2, a palette 1 + 2 = 3, grey with alpha 4
    // and colour with alpha 6. Palette with alpha would be 7, which PNG does not have.
    const int colortype = int(paletteUsed) + 2 * int(colorUsed) + 4 * int(alphaUsed);
    if (colortype == 7) throw Error("Cannot specify alpha channel with an indexed image.");
    return colortype;
}

// The bit depth asked for, else the one of the class; it must suit the
// colour type.
int bitDepth(const PngImage& data, const PngSettings& s, int colortype) {
    int bitdepth;
    if (s.bitdepth)
        bitdepth = static_cast<int>(*s.bitdepth);
    else
        bitdepth = data.cls == PngImage::Class::Logical ? 1 : data.cls == PngImage::Class::Uint16 ? 16 : 8;
    auto allowed = [&](std::initializer_list<int> l) {
        // The second test rejects fractions: a requested 8.5 is cut to 8, which is in the list but
        // differs from the request.
        return std::find(l.begin(), l.end(), bitdepth) != l.end() && double(bitdepth) == s.bitdepth.value_or(bitdepth);
    };
    switch (colortype) {
        case 0:
            if (!allowed({1, 2, 4, 8, 16}))
                throw Error("Invalid bitdepth for grayscale image; must be 1, 2, 4, 8, or 16.");
            break;
        case 2:
            if (!allowed({8, 16})) throw Error("Invalid bitdepth for RGB image; must be 8 or 16.");
            break;
        case 3:
            if (!allowed({1, 2, 4, 8})) throw Error("Invalid bitdepth for indexed image; must be 1, 2, 4, or 8.");
            break;
        case 4:
            if (!allowed({8, 16})) throw Error("Invalid bitdepth for grayscale image with alpha; must be 8 or 16.");
            break;
        case 6:
            if (!allowed({8, 16})) throw Error("Invalid bitdepth for RGB image with alpha; must be 8 or 16.");
            break;
    }
    return bitdepth;
}

// One sample at the bit depth: logical as 0/1, double intensities scaled
// (palette indices 1-based), integers shifted; 16-bit indexed is an error.
unsigned sampleAt(double v, PngImage::Class cls, int colortype, int bitdepth) {
    using C = PngImage::Class;
    if (cls == C::Logical) return v != 0;
    if (cls == C::Double) {
        // PNG palette indices start at 0, so index 1 becomes 0; values outside the byte range are
        // clamped.
        if (colortype == 3) return static_cast<unsigned>(std::clamp(v - 1, 0.0, 255.0));
        // Intensities are limited to 0 to 1 and rounded by adding 0.5 before the cast: 0.5 at 8
        // bits gives 127.5 + 0.5 = 128.
        const double c = std::clamp(v, 0.0, 1.0);
        switch (bitdepth) {
            case 16: return static_cast<unsigned>(65535 * c + 0.5);
            case 8: return static_cast<unsigned>(255 * c + 0.5);
            case 4: return static_cast<unsigned>(15 * c + 0.5);
            case 2: return static_cast<unsigned>(3 * c + 0.5);
            default: return v != 0;
        }
    }
    const unsigned u = static_cast<unsigned>(v);
    if (cls == C::Uint8) {
        if (colortype == 3) return u;
        switch (bitdepth) {
            // Repeating the byte stretches the full range exactly: 255 becomes 65535 and 0 stays
            // 0, whereas a plain shift would end at 65280.
            case 16: return (u << 8) | u;
            case 8: return u;
            // Lower depths keep the highest bits, so 200 becomes 12 at 4 bits and 3 at 2 bits.
            case 4: return u >> 4;
            case 2: return u >> 6;
            default: return u != 0;
        }
    }
    // uint16
    if (colortype == 3) throw Error("PNG does not allow 16-bit indexed images.");
    switch (bitdepth) {
        case 16: return u;
        case 8: return u >> 8;
        case 4: return u >> 12;
        case 2: return u >> 14;
        default: return u != 0;
    }
}

// The samples row by row, planes interleaved and the alpha plane last, two
// bytes each (high first) at 16 bits.
void putSamples(const PngImage& data, const PngSettings& s, PngWrite& w) {
    // Both fields must have been set before this call, as they decide the scaling and the number
    // of bytes per sample.
    const int colortype = w.colorType, bitdepth = w.bitDepth;
    auto alphaSample = [&](double a) -> unsigned {
        const double c = std::clamp(a, 0.0, 1.0);
        // Two cases are enough because bitDepth allows only 8 and 16 bits together with an alpha
        // plane.
        return bitdepth == 16 ? static_cast<unsigned>(65535 * c + 0.5) : static_cast<unsigned>(255 * c + 0.5);
    };
    const bool alphaPlane = colortype == 4 || colortype == 6;
    w.samples.reserve(size_t(data.rows) * data.cols * (data.planes + alphaPlane) * (bitdepth == 16 ? 2 : 1));
    auto put = [&](unsigned v) {
        if (bitdepth == 16) {
            w.samples.push_back(static_cast<std::uint8_t>(v >> 8));
            w.samples.push_back(static_cast<std::uint8_t>(v & 0xff));
        } else {
            // Samples of 1, 2 or 4 bits also take a whole byte each here; they are not packed.
            w.samples.push_back(static_cast<std::uint8_t>(v));
        }
    };
    for (int r = 0; r < data.rows; ++r)
        for (int c = 0; c < data.cols; ++c) {
            for (int p = 0; p < data.planes; ++p) put(sampleAt(data.at(r, c, p), data.cls, colortype, bitdepth));
            if (alphaPlane) put(alphaSample((*s.alpha)(r, c)));
        }
}

// The palette of an indexed image: 1 to 256 rows of r g b.
void putPalette(const Eigen::MatrixXd& map, PngWrite& w) {
    // The limit of 256 rows follows from palette indices being at most 8 bits wide. Entries are
    // clamped to 0 to 1 and rounded, so 0.5 is stored as 128.
    if (map.cols() != 3 || map.rows() < 1 || map.rows() > 256) throw Error("Invalid colormap.");
    for (Eigen::Index i = 0; i < map.rows(); ++i)
        w.palette.push_back({static_cast<std::uint8_t>(std::clamp(map(i, 0), 0.0, 1.0) * 255 + 0.5),
                             static_cast<std::uint8_t>(std::clamp(map(i, 1), 0.0, 1.0) * 255 + 0.5),
                             static_cast<std::uint8_t>(std::clamp(map(i, 2), 0.0, 1.0) * 255 + 0.5)});
}

// Interlace, gamma, transparency, background, significant bits and
// chromaticities; intensities of double images given in [0, 1] are scaled.
void putAncillary(const PngImage& data, const PngSettings& s, PngWrite& w) {
    if (s.interlace != "none" && s.interlace != "adam7")
        throw Error(fmt::format("Invalid interlace type \"{}\"; must be none or adam7", s.interlace));
    w.interlace = s.interlace == "adam7";
    w.gamma = s.gamma;
    auto ints = [&](const std::vector<double>& v, bool scale) {
        std::vector<int> out;
        // The largest sample at this depth: 255 for 8 bits, 65535 for 16.
        const double top = (1 << std::min(w.bitDepth, 16)) - 1;
        // Only numbers up to 1 are scaled, larger ones are taken as sample values already: at 8
        // bits 0.5 gives 128 and 200 stays 200. A 1 therefore means full intensity, not sample
        // value 1.
        for (double x : v) out.push_back(static_cast<int>(scale && x <= 1 ? x * top + 0.5 : x));
        return out;
    };
    // With a palette these numbers are not intensities, and for integer images they are already in
    // sample units, so neither is scaled.
    const bool scale = w.colorType != 3 && data.cls == PngImage::Class::Double;
    w.transparency = ints(s.transparency, scale);
    w.background = ints(s.background, scale);
    // These are numbers of bits, so they are never scaled, whatever the image class.
    w.significantBits = ints(s.sigbits, false);
    w.chromaticities = s.chromaticities;
}

// Resolution: one of x and y stands for both; a unit needs a resolution,
// a resolution without unit has unit "unknown".
void putResolution(PngSettings s, PngWrite& w) {
    if (s.xres && !s.yres)
        s.yres = s.xres;
    else if (s.yres && !s.xres)
        s.xres = s.yres;
    if (s.xres && s.resunit.empty()) s.resunit = "unknown";
    if (!s.xres && !s.resunit.empty()) throw Error("X and Y resolutions required when specifying resolution unit.");
    // By now x and y are either both set or both missing, so reading yres needs no test of its
    // own.
    if (s.xres) {
        w.resolution = std::make_pair(*s.xres, *s.yres);
        // Only the exact text "meter", in lower case since readPngOptions, sets the flag; every
        // other unit, "unknown" included, leaves it false.
        w.resolutionMetre = s.resunit == "meter";
    }
}

}  // namespace

std::string checkkeyword(const std::string& in) {
    // Must be the first test, as front() and back() are undefined for an empty string.
    if (in.empty()) throw Error("Text chunk keywords must not be empty");
    if (in.front() == ' ' || in.back() == ' ')
        throw Error("PNG does not allow leading or trailing spaces in text chunk keywords.");
    if (in.size() > 80) throw Error("Keyword too long; PNG spec limits keyword size to 80 characters.");
    // The characters are read as unsigned, otherwise codes above 127 could be negative and fail
    // the test. Codes 127 to 160 are refused, 161 to 255 accepted.
    for (unsigned char c : in)
        if (!((c >= 32 && c <= 126) || c >= 161)) throw Error("Nonprintable characters found in text chunk keyword.");
    return in;
}

std::string checktextitem(const std::string& in) {
    // Line ends are unified first: CR LF and a lone CR both become one LF. If the control
    // characters were removed first, a lone CR would vanish together with its line break.
    std::string s;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
            s += '\n';
        } else {
            s += in[i];
        }
    }
    std::string out;
    bool stripped = false;
    for (unsigned char c : s) {
        // Tabs are removed too, only the line feed stays: "a", CR, LF, "b", tab, "c" becomes "a",
        // LF, "bc". The warning is printed once per text, however many characters are dropped.
        if (c < 32 && c != '\n') {
            stripped = true;
            continue;
        }
        out += static_cast<char>(c);
    }
    if (stripped) std::cerr << "Warning: Stripping control characters from text chunk.\n";
    return out;
}

// Renders a copy of the figure on white, so the caller's figure keeps its colour, and trims
// uniform columns and then uniform rows from the edges. If nothing remains the result is an image
// of width and height 0, which exportpng tests for.
RgbImage capturecropped(const Figure& fig) {
    Figure white = fig;
    white.color = kWhite;
    RgbImage img = renderImage(white);
    for (int p = 0; p < 3; ++p) img.at(0, 0, p) = 255;
    int r0 = 0, r1 = img.height - 1, c0 = 0, c1 = img.width - 1;
    // Both tests capture the bounds by reference, so they see them shrink. The columns are trimmed
    // first, and the rows are then compared only across the columns that are left.
    auto colUniform = [&](int c) {
        for (int r = r0 + 1; r <= r1; ++r)
            if (img.at(r, c, 0) != img.at(r0, c, 0)) return false;
        return true;
    };
    auto rowUniform = [&](int r) {
        for (int c = c0 + 1; c <= c1; ++c)
            if (img.at(r, c, 0) != img.at(r, c0, 0)) return false;
        return true;
    };
    RgbImage empty;
    while (c0 <= c1 && colUniform(c0)) ++c0;
    if (c0 > c1) return empty;
    while (c1 >= c0 && colUniform(c1)) --c1;
    if (c0 > c1) return empty;
    while (r0 <= r1 && rowUniform(r0)) ++r0;
    if (r0 > r1) return empty;
    while (r1 >= r0 && rowUniform(r1)) --r1;
    if (r0 > r1) return empty;
    RgbImage out;
    // The bounds are inclusive, hence the + 1: columns 10 to 19 give a width of 10.
    out.width = c1 - c0 + 1;
    out.height = r1 - r0 + 1;
    out.data.resize(size_t(out.width) * out.height * 3);
    for (int r = 0; r < out.height; ++r)
        for (int c = 0; c < out.width; ++c)
            for (int p = 0; p < 3; ++p) out.at(r, c, p) = img.at(r0 + r, c0 + c, p);
    return out;
}

bool exportpng(FigureSet& figs, const std::string& filename, const std::vector<PngOption>& options) {
    return exportpng(figs.gcf(), filename, options);
}

bool exportpng(const Figure& fig, const std::string& filename, const std::vector<PngOption>& options) {
    const RgbImage img = capturecropped(fig);
    // An empty figure is reported by a message and false, not by an exception. Errors from
    // writepngimage pass through to the caller, so true means that it returned normally.
    if (img.width == 0 || img.height == 0) {
        message(fmt::format("Nothing drawn in the figure: {} not written", filename));
        return false;
    }
    PngImage data;
    data.rows = img.height;
    data.cols = img.width;
    data.planes = 3;
    data.cls = PngImage::Class::Uint8;
    data.v.assign(img.data.begin(), img.data.end());
    // The empty matrix stands for no colour map, and the image has the cropped size, so an alpha
    // option must match that size and not the size of the whole figure.
    writepngimage(data, Eigen::MatrixXd(), filename, options);
    return true;
}

void writepngimage(const PngImage& data, const Eigen::MatrixXd& map, const std::string& filename,
                   const std::vector<PngOption>& options) {
    if (data.dims > 3) throw Error(fmt::format("{}-D data not supported for PNG files", data.dims));
    const PngSettings s = readPngOptions(options);
    // Has to precede putSamples, which reads the samples and the alpha plane without testing their
    // sizes again.
    checkImage(data, s);
    PngWrite w;
    w.width = data.cols;
    w.height = data.rows;
    w.colorType = colourType(data, map, s);
    // The colour type must be known first, because it decides which depths are allowed.
    w.bitDepth = bitDepth(data, s, w.colorType);
    putSamples(data, s, w);
    if (w.colorType == 3) putPalette(map, w);
    putAncillary(data, s, w);
    putResolution(s, w);
    w.text = s.textchunks;
    writePng(filename, w);
}

}  // namespace veld
