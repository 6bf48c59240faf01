// The data selection and deletion dialog.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/error.hpp"
#include "dialogs/data_dialogs.hpp"
#include "dialogs/register.hpp"
#include "forward/sensmatrix.hpp"
#include "support.hpp"

namespace veld::gui {
namespace {

using Eigen::VectorXd;
using testing::WithData;

// The fixture adds nothing to WorkdirTest. The cases set a field, a relation and a value on the
// form, then check that data, model response and sensitivity lose the same rows. Most of them
// start from Loaded, and those about missing columns or poles from a plain WithData.
class Ndelete : public testing::WorkdirTest {};

// A Wenner line with every per-datum column, a response and a sensitivity.
struct Loaded : WithData {
    // transposed chooses how the sensitivity is stored: a dense matrix with one row per datum, or
    // a sparse one with one column per datum. Deletion has to handle both.
    explicit Loaded(bool transposed = false) {
        // A reference into the workspace, so the assignments below change the set the form will
        // see.
        DataSet& n = N();
        const Eigen::Index nd = n.size();
        // The values run 10, 11, 12 and so on in steps of 1. Each datum is thus recognisable after
        // a deletion, and the number below a limit is easy to count.
        n.r = VectorXd::LinSpaced(nd, 10, 10 + nd - 1);
        n.ip = VectorXd::LinSpaced(nd, 1, nd);
        n.i = VectorXd::Constant(nd, 0.1);
        // Voltage and resistance are derived from r, i and k so that r = k * u / i holds and the
        // columns do not contradict each other.
        n.u = (n.r.array() * 0.1 / n.k.array()).matrix();
        n.rho = (n.r.array() / n.k.array()).matrix();
        // From -5 to 5 percent, so a limit on the absolute value selects data at both ends of the
        // set.
        n.extra["rez"] = VectorXd::LinSpaced(nd, -0.05, 0.05);
        // A response 10 percent above the data gives each datum a misfit of the same sign, which
        // the misfit case relies on.
        app.ws.Mod.R = 1.1 * n.r;
        // Random rows differ from each other, so a wrong row left after a deletion is noticed. The
        // 7 columns stand for cells, whose number a deletion must not change.
        const Eigen::MatrixXd S = Eigen::MatrixXd::Random(nd, 7);
        if (transposed) app.ws.S = TransposedSens{Eigen::MatrixXd(S.transpose()).sparseView()};
        else app.ws.S = S;
    }
};

// Equal shapes, then equal values: Eigen does not check the shapes of what it
// compares, and reads past the shorter one.
template <class A, class B>
::testing::AssertionResult same(const Eigen::MatrixBase<A>& a, const Eigen::MatrixBase<B>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols())
        return ::testing::AssertionFailure() << a.rows() << "x" << a.cols() << " against " << b.rows() << "x"
                                             << b.cols();
    // Exact equality is intended: the surviving values are to be copied, not computed again.
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the values differ";
}

// Every per-datum column of N, the response and the sensitivity have nd entries.
void expectAligned(const App& app, Eigen::Index nd, const std::string& what) {
    // Needs a set with all optional columns and the "rez" column, as Loaded makes it, since they
    // are read without a check. Electrodes are left out because their number is not tied to the
    // number of data.
    const DataSet& n = *app.ws.N;
    for (Eigen::Index len : {n.a.size(), n.b.size(), n.m.size(), n.n.size(), n.r.size(), n.k.size(), n.err->size(),
                             n.ip->size(), n.i->size(), n.u->size(), n.rho->size(), n.extra.at("rez").rows(),
                             app.ws.Mod.R.size(), sensDataCount(*app.ws.S)})
        EXPECT_EQ(len, nd) << what;
}

TEST_F(Ndelete, OpeningFillsTheControls) {
    Loaded s;
    NdeleteForm f(s.app);
    EXPECT_EQ(f.text("status"), fmt::format("{} data points present", s.N().size()));
    // Relation 1 means greater, 2 less and 3 equal. Field 1 is the apparent resistivity, so the
    // dialog opens ready for a lower limit on it.
    EXPECT_EQ(f.value("relation"), 2);
    EXPECT_EQ(f.value("field"), 1);
    ASSERT_EQ(f.items["field"].size(), 9u);
    EXPECT_EQ(f.items["field"][8], "Reciprocity");
    EXPECT_TRUE(f.selection().empty());
    EXPECT_FALSE(f.figure.axes.empty());

    // Without reciprocity values the ninth entry is dropped. A new form is made because the list
    // is checked as filled at opening.
    s.N().extra.clear();
    NdeleteForm g(s.app);
    EXPECT_EQ(g.items["field"].size(), 8u);
}

// For each criterion the expected survivors are worked out from a copy of the data by a separate
// predicate, then compared with what deleteSelected() leaves. Field 3, the position, has its own
// test because it also removes electrodes.
TEST_F(Ndelete, EachQuantityAndRelationDeletesExactlyTheSelectedData) {
    struct Case {
        const char* what;
        int field, relation;
        // The limit may depend on the data, such as a mean. It is computed once from the untouched
        // set and typed in as text.
        std::function<double(const DataSet&, const App&)> value;  // from the data set
        std::function<bool(const DataSet&, const App&, Eigen::Index)> selected;
    };
    // With r = 10, 11, 12 and so on, "rho less" removes three data and "rho equal" one. The
    // current and misfit cases match all data and end in the refusal, while "nothing matches" asks
    // for r below 0 and deletes none.
    const Case cases[] = {
        {"rho less", 1, 2, [](auto&, auto&) { return 12.5; }, [](auto& n, auto&, auto j) { return n.r(j) < 12.5; }},
        {"rho greater", 1, 1, [](auto&, auto&) { return 25; }, [](auto& n, auto&, auto j) { return n.r(j) > 25; }},
        {"rho equal", 1, 3, [](auto&, auto&) { return 14; }, [](auto& n, auto&, auto j) { return n.r(j) == 14; }},
        {"error greater", 2, 1, [](auto& n, auto&) { return 100 * n.err->mean(); },
         [](auto& n, auto&, auto j) { return 100 * (*n.err)(j) > 100 * n.err->mean(); }},
        {"factor less", 4, 2, [](auto&, auto&) { return 15; },
         [](auto& n, auto&, auto j) { return std::abs(n.k(j)) < 15; }},
        {"IP greater", 5, 1, [](auto&, auto&) { return 15; }, [](auto& n, auto&, auto j) { return (*n.ip)(j) > 15; }},
        {"current equal", 6, 3, [](auto&, auto&) { return 0.1; }, [](auto&, auto&, auto) { return true; }},
        {"voltage less", 7, 2, [](auto& n, auto&) { return n.u->mean(); },
         [](auto& n, auto&, auto j) { return (*n.u)(j) < n.u->mean(); }},
        {"misfit less", 8, 2, [](auto&, auto&) { return 0; }, [](auto&, auto&, auto) { return true; }},
        {"reciprocity greater", 9, 1, [](auto&, auto&) { return 3; },
         [](auto& n, auto&, auto j) { return 100 * std::abs(n.extra.at("rez")(j, 0)) > 3; }},
        {"nothing matches", 1, 2, [](auto&, auto&) { return 0; }, [](auto&, auto&, auto) { return false; }},
    };
    for (bool transposed : {false, true}) {
        for (const Case& c : cases) {
            Loaded s(transposed);
            const DataSet before = s.N();
            // Both storage forms are brought to one row per datum, so the same comparison serves
            // for both.
            const Eigen::MatrixXd Sbefore =
                transposed ? Eigen::MatrixXd(std::get<TransposedSens>(*s.app.ws.S).St).transpose()
                           : std::get<Eigen::MatrixXd>(*s.app.ws.S);
            NdeleteForm f(s.app);
            f.setValue("field", c.field);
            // The field's callback runs before relation and value are set, so the criterion tested
            // is the one given here whatever the callback does to the controls.
            f.fieldChosen();
            f.setValue("relation", c.relation);
            // fmt writes a double with the digits needed to read the same number back, so the
            // typed limit equals the computed one even for a mean.
            f.setText("wert", fmt::format("{}", c.value(before, s.app)));
            // Indices into the original set, in ascending order. They serve below as the map from
            // new to old positions, which also checks that the order is kept.
            std::vector<Eigen::Index> keep;
            for (Eigen::Index j = 0; j < before.size(); ++j)
                if (!c.selected(before, s.app, j)) keep.push_back(j);
            if (keep.empty()) {
                // Nothing would be left: refused, everything stays.
                EXPECT_FALSE(f.deleteSelected()) << c.what;
                EXPECT_EQ(f.text("status"), "Deleting every datum would leave no data: nothing was deleted") << c.what;
                expectAligned(s.app, before.size(), c.what);
                EXPECT_TRUE(same(s.N().r, before.r)) << c.what;
                continue;
            }
            const auto nd = static_cast<Eigen::Index>(keep.size());
            // select() was not called before: deleteSelected() works out the selection from the
            // controls itself.
            ASSERT_TRUE(f.deleteSelected()) << c.what << ": " << f.text("status");
            // A criterion without a match still counts as success, only with another message.
            if (nd == before.size()) {
                EXPECT_EQ(f.text("status"), "Nothing to delete!") << c.what;
            } else {
                EXPECT_EQ(f.text("status"), fmt::format("Deleted {} data", before.size() - nd)) << c.what;
            }
            expectAligned(s.app, nd, c.what);
            // Fatal size checks before the loop, because reading a shortened column by index would
            // otherwise run past its end.
            ASSERT_EQ(s.N().r.size(), nd) << c.what;
            ASSERT_EQ(s.N().a.size(), nd) << c.what;
            ASSERT_EQ(s.app.ws.Mod.R.size(), nd) << c.what;
            for (Eigen::Index q = 0; q < nd; ++q) {
                EXPECT_EQ(s.N().r(q), before.r(keep[q])) << c.what;
                EXPECT_EQ(s.N().a(q), before.a(keep[q])) << c.what;
                // Exact comparison works because this is the same multiplication that filled the
                // response in Loaded.
                EXPECT_EQ(s.app.ws.Mod.R(q), 1.1 * before.r(keep[q])) << c.what;
            }
            const Eigen::MatrixXd S = transposed
                                          ? Eigen::MatrixXd(std::get<TransposedSens>(*s.app.ws.S).St).transpose()
                                          : std::get<Eigen::MatrixXd>(*s.app.ws.S);
            ASSERT_EQ(S.rows(), nd) << c.what;
            for (Eigen::Index q = 0; q < nd; ++q) EXPECT_TRUE(same(S.row(q), Sbefore.row(keep[q]))) << c.what;
            // A criterion on data values leaves the electrodes alone, even one that no remaining
            // datum uses.
            EXPECT_TRUE(same(s.N().elec, before.elec)) << c.what;
            // Once more: the same criterion finds nothing left.
            ASSERT_TRUE(f.deleteSelected());
            // The limit in the text field is fixed, so a mean is not taken again over the
            // shortened set. Otherwise there could be more to delete.
            EXPECT_EQ(f.text("status"), "Nothing to delete!") << c.what;
        }
    }
}

// Selecting by position finds the electrodes first and then the data that use them. Deletion
// removes both and has to renumber the remaining electrodes in a, b, m and n.
TEST_F(Ndelete, PositionDeletesDataAndElectrodes) {
    Loaded s;
    const DataSet before = s.N();
    NdeleteForm f(s.app);
    f.setValue("field", 3);
    f.fieldChosen();
    EXPECT_EQ(f.text("unit"), "m");
    f.setValue("relation", 3);
    f.setText("wert", "4");  // electrode 5
    ASSERT_TRUE(f.select());
    int using5 = 0;
    // A datum is hit when any one of its four electrodes is number 5, and it counts once.
    for (Eigen::Index j = 0; j < before.size(); ++j)
        using5 += before.a(j) == 5 || before.b(j) == 5 || before.m(j) == 5 || before.n(j) == 5;
    EXPECT_EQ(f.text("status"), fmt::format("Found {} data", using5));
    ASSERT_TRUE(f.deleteSelected());
    EXPECT_EQ(f.text("status"), fmt::format("Deleted {} data , 1 electrodes", using5));
    const DataSet& n = s.N();
    expectAligned(s.app, before.size() - using5, "position");
    ASSERT_EQ(n.elec.rows(), before.elec.rows() - 1);
    EXPECT_FALSE((n.elec.col(0).array() == 4).any());
    // The last Wenner spread with n = 1 starts three electrodes before the end. Had the numbers
    // above 5 not been lowered by one, the largest a would be one too high.
    EXPECT_EQ(n.a.maxCoeff(), static_cast<int>(n.elec.rows()) - 3);
    EXPECT_TRUE((n.b.array() > 0).all());  // Wenner: no absent electrode; geometry unchanged
    // Electrode numbers count from 1 and matrix rows from 0, hence the - 1. In a Wenner spread the
    // distance from a to b is three times that from a to m. This fails if a renumbered index
    // points to a neighbouring electrode.
    for (Eigen::Index j = 0; j < n.size(); ++j)
        EXPECT_NEAR(n.elec(n.b(j) - 1, 0) - n.elec(n.a(j) - 1, 0), 3 * (n.elec(n.m(j) - 1, 0) - n.elec(n.a(j) - 1, 0)),
                    1e-12);

    // Beyond every electrode: nothing, and no electrode.
    f.setValue("relation", 1);
    f.setText("wert", "100");
    ASSERT_TRUE(f.select());
    EXPECT_EQ(f.text("status"), "No data found");
    EXPECT_EQ(f.selection().eldel.size(), 0);
}

// The refusal must hold for a selection by value and for one by position. The latter would also
// take away all the electrodes.
TEST_F(Ndelete, DeletingEveryDatumIsRefused) {
    struct Case {
        const char* what;
        int field, relation;
        const char* value;
    };
    const Case cases[] = {
        {"every apparent resistivity above 0", 1, 1, "0"},
        {"every electrode left of 100 m", 3, 2, "100"},
    };
    for (const Case& c : cases) {
        Loaded s;
        const DataSet before = s.N();
        const VectorXd R = s.app.ws.Mod.R;
        NdeleteForm f(s.app);
        f.setValue("field", c.field);
        f.fieldChosen();
        f.setValue("relation", c.relation);
        f.setText("wert", c.value);
        // Selecting all data is allowed and reported as found. Only the deletion is refused.
        ASSERT_TRUE(f.select()) << c.what;
        EXPECT_EQ(f.text("status"), fmt::format("Found {} data", before.size())) << c.what;
        EXPECT_FALSE(f.deleteSelected()) << c.what;
        EXPECT_EQ(f.text("status"), "Deleting every datum would leave no data: nothing was deleted") << c.what;
        EXPECT_TRUE(same(s.N().r, before.r)) << c.what;
        EXPECT_TRUE(same(s.N().elec, before.elec)) << c.what;
        EXPECT_TRUE(same(s.app.ws.Mod.R, R)) << c.what;
        expectAligned(s.app, before.size(), c.what);
    }
}

// An absent electrode is stored as number 0. Removing electrode 1 lowers the numbers of the
// others, and the zeros in b must not be lowered with them.
TEST_F(Ndelete, PolesKeepTheirZerosWhenElectrodesGo) {
    SynthSurvey sv;
    sv.arr = kPoleDipole;
    sv.nel = 8;
    sv.nmin = 1;
    sv.nmax = 2;
    WithData s(synthdata2d(sv));
    NdeleteForm f(s.app);
    f.setValue("field", 3);
    f.fieldChosen();
    f.setValue("relation", 2);
    f.setText("wert", "0.5");  // electrode 1
    ASSERT_TRUE(f.deleteSelected());
    EXPECT_EQ(s.N().elec.rows(), 7);
    EXPECT_TRUE((s.N().b.array() == 0).all());
    // The former electrode 2 is now number 1, so the numbering starts at 1 again.
    EXPECT_EQ(s.N().a.minCoeff(), 1);
    // Without its first electrode the line is the same as one of 7 electrodes starting at 1. The
    // geometric factors must therefore agree in value and order with a set made that way.
    EXPECT_TRUE(same(s.N().k, synthdata2d([&] {
                             SynthSurvey t = sv;
                             t.nel = 7;
                             t.first = 1;
                             return t;
                         }()).k));
}

TEST_F(Ndelete, MissingQuantitiesAreRefusedOrFallBack) {
    WithData s;
    s.N().extra.clear();
    NdeleteForm f(s.app);
    // IP, current, voltage: back to the apparent resistivity.
    for (int v : {5, 6, 7}) {
        f.setValue("field", v);
        // Typed before fieldChosen(), because that callback also runs the selection. With the
        // field back at 1 and the relation still "less", the limit of 1000 matches the whole set.
        f.setText("wert", "1000");
        f.fieldChosen();
        EXPECT_EQ(f.value("field"), 1) << v;
        EXPECT_EQ(f.text("unit"), "Om") << v;
        EXPECT_EQ(f.text("status"), fmt::format("Found {} data", s.N().size())) << v;
    }
    // Misfit without a response and reciprocity without values: refused, nothing selected.
    const Eigen::Index nd = s.N().size();
    // These two quantities do not fall back to the resistivity. The loop above left all data
    // selected, so the empty selection below shows that a refusal also clears an earlier one.
    for (auto [v, message] : {std::pair{8, "No model response"}, std::pair{9, "The data set has no reciprocity"}}) {
        f.setValue("field", v);
        f.fieldChosen();
        EXPECT_EQ(f.text("status").rfind(message, 0), 0u) << f.text("status");
        EXPECT_TRUE(f.selection().empty());
        EXPECT_FALSE(f.deleteSelected());
        EXPECT_EQ(s.N().size(), nd);
    }
}

// The selection does not outlive a form: close() empties it, and the next form on the same
// workspace starts without one. A selection that is merely closed deletes nothing.
TEST_F(Ndelete, SelectionIsClearedAtOpeningAndClosing) {
    Loaded s;
    const Eigen::Index nd = s.N().size();
    {
        NdeleteForm f(s.app);
        f.setText("wert", "1000");
        ASSERT_TRUE(f.select());
        // fdel has one entry per selected datum, here the whole set.
        EXPECT_EQ(f.selection().fdel.size(), nd);
        f.close();
        EXPECT_TRUE(f.finished);
        EXPECT_TRUE(f.selection().empty());
    }
    NdeleteForm g(s.app);
    EXPECT_TRUE(g.selection().empty());
    EXPECT_EQ(s.N().size(), nd);
}

// After a deletion, a mask kept from the earlier selection would have the wrong length. marked()
// must build it from the current text and the current data.
TEST_F(Ndelete, MaskIsRecomputedForTheDataAsTheyAre) {
    Loaded s;
    NdeleteForm f(s.app);
    // Removes r = 10 to 14, so the second limit of 20 acts on a set that begins at 15.
    f.setText("wert", "15");
    ASSERT_TRUE(f.deleteSelected());
    const Eigen::Index nd = s.N().size();
    // The criterion typed after the deletion decides, for the shortened set.
    f.setText("wert", "20");
    f.marked();
    // zeig has an entry for each datum present, selected or not, unlike fdel, which lists only the
    // selected ones.
    ASSERT_EQ(f.selection().zeig.size(), nd);
    const auto& ax = f.figure.axes.at(0);
    // The mask has just two states, so the colours are fixed to the range 0 to 1 and a colour bar
    // is not wanted.
    EXPECT_EQ(ax.clim[0], 0);
    EXPECT_EQ(ax.clim[1], 1);
    EXPECT_FALSE(ax.colorbar);
    EXPECT_EQ(f.selection().fdel.size(), (s.N().r.array() < 20).count());
}

TEST_F(Ndelete, HistogramBinsAndLabels) {
    // 30 is the smallest number of bins. 929 / 30 is 30.97 and still gives 30, so the quotient is
    // cut off, not rounded; 1200 / 30 gives 40.
    for (auto [nd, bins] : {std::pair{100, 30}, {929, 30}, {1200, 40}}) EXPECT_EQ(histogramBins(nd), bins) << nd;
    // The ticks are base-10 logarithms and the labels the values themselves, to two significant
    // digits: 10^0.5 = 3.162 becomes "3.2" and 10^1.5 = 31.62 becomes "32".
    const std::pair<double, const char*> labels[] = {{0.5, "3.2"}, {1, "10"}, {1.5, "32"}, {2, "100"}, {0, "1"}};
    for (auto [t, text] : labels) EXPECT_EQ(logTickLabel(t), text) << t;

    Loaded s;
    NdeleteForm f(s.app);
    f.stat();
    const auto& ax = f.figure.axes.at(0);
    EXPECT_EQ(ax.all<Patch>().size(), 30u);
    double total = 0;
    // The third corner of each bar gives its height. The heights add up to the number of data, so
    // no datum falls outside the bins, the smallest and largest included.
    for (const Patch* p : ax.all<Patch>()) total += p->y[2];
    EXPECT_EQ(total, s.N().size());
    ASSERT_FALSE(ax.xticks.labels.empty());
    EXPECT_EQ(ax.xticks.labels.size(), ax.xticks.values.size());
}

TEST_F(Ndelete, WindowCarriesTheTagsAndClosesLikeClose) {
    Loaded s;
    const Eigen::Index nd = s.N().size();
    // Built directly instead of through openDialog(), so the test is not blocked and can still
    // look at the form after the window has closed.
    NdeleteDialog d(s.app, nullptr);
    d.show();
    // Key and mouse events are sent only once the window is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    for (const char* tag : {"field", "relation", "wert", "unit", "status", "show", "marked", "stat", "delete", "close"})
        EXPECT_TRUE(d.findChild<QWidget*>(tag)) << tag;
    auto* field = d.findChild<QComboBox*>("field");
    EXPECT_EQ(field->count(), 9);
    // Index 1 counts from 0 and is the form's relation 2, "less".
    EXPECT_EQ(d.findChild<QComboBox*>("relation")->currentIndex(), 1);
    auto* wert = d.findChild<QLineEdit*>("wert");
    QTest::keyClicks(wert, "12.5");
    QTest::keyClick(wert, Qt::Key_Return);  // selects, deletes nothing
    // The three data are r = 10, 11 and 12, the values below 12.5.
    EXPECT_EQ(d.findChild<QLabel*>("status")->text(), "Found 3 data");
    EXPECT_EQ(s.N().size(), nd);
    QTest::mouseClick(d.findChild<QPushButton*>("delete"), Qt::LeftButton);
    EXPECT_EQ(s.N().size(), nd - 3);
    // Closes the window itself instead of pressing the button. The form must end up in the same
    // state as after its own close().
    d.close();
    EXPECT_TRUE(d.form().selection().empty());
    EXPECT_TRUE(d.form().finished);
}

TEST_F(Ndelete, OpenerWaitsUntilTheWindowCloses) {
    Loaded s;
    registerDataDialogs(s.app, nullptr);
    bool seen = false;
    // Set up beforehand, because openDialog() returns only after the handler has pressed the close
    // button.
    testing::whenModal([&](QDialog* d) {
        seen = true;
        QTest::mouseClick(d->findChild<QPushButton*>("close"), Qt::LeftButton);
    });
    s.app.openDialog("ndelete");
    // Without this flag the test would also pass if no dialog had opened at all.
    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace veld::gui
