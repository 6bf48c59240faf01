// The forward response on the layouts of field lines (5 m spacing) against
// exact answers, on the window's and the batch program's model grids. The
// cells integrated exactly around a source reach beyond its nearCells only
// where points lie close together: there the narrow box loses the
// reciprocity and the accuracy, elsewhere the wide box changes results
// without making them more accurate.
#include "forward/dcfwd2d.hpp"

#include "base/message.hpp"
#include "support/surveys.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace veld;
using namespace veld::testing;

namespace {

enum class Line { DipoleDipole, PoleDipole, WennerOneOff, Pair2mm, Pair10mm };

FieldLayout layout(Line l) {
    switch (l) {
        case Line::DipoleDipole: return dipoleDipoleLine();
        case Line::PoleDipole: return poleDipoleLine();
        case Line::WennerOneOff: return wennerLineOneOff();
        case Line::Pair2mm: return closePairLine(0.002);
        case Line::Pair10mm: break;
    }
    return closePairLine(0.010);
}

// Two layers (100 Ohm m over rho2, the boundary at h), a vertical contact
// (100 | rho2; h = 0) or cells that vary (rho2 = 0: the reciprocity only).
struct Ground {
    double rho2, h;
};

KnownModel model(const FieldLayout& L, Ground g, const ModelGrid& grid) {
    if (g.rho2 == 0) return variedGround(grid);
    return g.h > 0 ? twoLayers(L.N, 100, g.rho2, g.h, grid) : verticalContact(L.N, L.contactX, 100, g.rho2, grid);
}

}  // namespace

TEST(FieldLayouts, ForwardResponseWithinBoundsOfTheExactAnswer) {
    LineListSink quiet;
    ScopedMessageSink scope(&quiet);
    struct Case {
        Line line;
        Ground ground;
        bool batch;
        double median, worst, reciprocity;  // bounds, %
    };
    // The narrow box fails the close pair's bounds, the wide one the
    // median beside the electrode off its place.
    const Case cases[] = {
        {Line::DipoleDipole, {10, 5}, false, 0.05, 0.12, 0.05},
        {Line::DipoleDipole, {60, 0}, true, 0.01, 0.45, 1.2},
        {Line::PoleDipole, {60, 1}, true, 0.04, 0.12, 0.05},
        {Line::PoleDipole, {10, 0}, false, 0.02, 0.85, 1.7},
        {Line::WennerOneOff, {60, 1}, true, 0.026, 0.5, 0.6},
        {Line::WennerOneOff, {10, 0}, false, 0.01, 0.4, 0.8},
        {Line::Pair2mm, {60, 1}, false, 0.02, 0.1, 0.2},
        {Line::Pair2mm, {180, 0}, false, 0.01, 0.2, 0.5},
        {Line::Pair10mm, {60, 0}, false, 0.01, 0.35, 0.9},
        {Line::Pair10mm, {180, 2}, false, 0.02, 0.17, 0.1},
        {Line::Pair2mm, {0, 0}, false, 0, 0, 0.5},
        {Line::Pair10mm, {0, 0}, false, 0, 0, 0.5},
    };
    for (const Case& c : cases) {
        const FieldLayout L = layout(c.line);
        const KnownModel m = model(L, c.ground, c.batch ? batchGrid(L.N) : windowGrid(L.N));
        const ForwardError e = forwardError(L.N, m);
        const std::string what = L.name + ", " + m.name + ", rho2 " + std::to_string(int(c.ground.rho2)) +
                                 (c.batch ? ", batch grid" : ", window grid");
        if (c.ground.rho2 > 0) {
            EXPECT_LT(100 * e.median, c.median) << what;
            EXPECT_LT(100 * e.worst, c.worst) << what;
        }
        EXPECT_LT(100 * e.reciprocity, c.reciprocity) << what;
    }
}

// Lines without points close together keep the response of the box of
// nearCells alone to the last bit, so their models stay as they were.
TEST(FieldLayouts, LinesWithoutAClosePairKeepTheNarrowBox) {
    LineListSink quiet;
    ScopedMessageSink scope(&quiet);
    PotkernSettings narrow;
    narrow.nearReach = 0;
    // The electrode off its place makes thin columns beside the batch grid's
    // lines, the boundary at 1 m crosses the wide box.
    const FieldLayout L = wennerLineOneOff();
    for (bool batch : {false, true}) {
        const KnownModel m = twoLayers(L.N, 100, 60, 1, batch ? batchGrid(L.N) : windowGrid(L.N));
        const ForwardResponse def = dcfwd2dAll(m.x, m.z, m.M, m.Lay, L.N, m.FOR);
        const ForwardResponse old = dcfwd2dAll(m.x, m.z, m.M, m.Lay, L.N, m.FOR, narrow);
        EXPECT_TRUE(def.MEA == old.MEA) << (batch ? "batch grid" : "window grid");
    }
}
