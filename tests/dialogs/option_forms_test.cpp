// The option dialogs' forms without widgets: filling, rules, generators and
// what OK stores.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/message.hpp"
#include "base/misfit.hpp"
#include "dialogs/option_forms.hpp"
#include "forward/modelgrid.hpp"
#include "forward/zparam.hpp"
#include "support/files.hpp"
#include "support/lines.hpp"

namespace veld::gui::forms {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Builds an Eigen vector from a braced list, so that expected grids can be written out in place.
VectorXd vec(std::initializer_list<double> v) {
    VectorXd out(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double x : v) out(i++) = x;
    return out;
}

// A Wenner line of n electrodes 1 m apart with 3 % errors.
DataSet wenner(int n) {
    // A Wenner array with spacing a spans 3a, and n electrodes have n - 1 gaps. Ten electrodes
    // thus allow a spacing of at most 9 / 3 = 3.
    DataSet N = veld::testing::wennerLine(n, (n - 1) / 3);
    N.err = VectorXd::Constant(N.size(), 0.03);
    return N;
}

// ---------------------------------------------------------------- s_for

TEST(ForForm, FillAndStoreGiveEveryFieldBack) {
    // set changes a single field of the start values, and get reads that field from the record
    // that comes back from the form.
    struct Case {
        const char* name;
        std::function<void(ForOptions&)> set;
        std::function<std::optional<double>(const ForOptions&)> get;
        double stored;
    };
    // Refinements from 4 on share the last list entry, which stands for 5, so 4 and 7 both come
    // back as 5. The box shows the growth factor 1.5 unchanged, and only storing cuts it to 1.
    const std::vector<Case> cases = {
        {"method 2", [](ForOptions& f) { f.method = 2; }, [](const ForOptions& f) { return f.method; }, 2},
        {"refine 0", [](ForOptions& f) { f.refine = 0; }, [](const ForOptions& f) { return f.refine; }, 0},
        {"refine 3", [](ForOptions& f) { f.refine = 3; }, [](const ForOptions& f) { return f.refine; }, 3},
        {"refine 4 shows the last entry, stored as 5", [](ForOptions& f) { f.refine = 4; },
         [](const ForOptions& f) { return f.refine; }, 5},
        {"refine 7 likewise", [](ForOptions& f) { f.refine = 7; }, [](const ForOptions& f) { return f.refine; }, 5},
        {"zref 3", [](ForOptions& f) { f.zref = 3; }, [](const ForOptions& f) { return f.zref; }, 3},
        {"rand 6", [](ForOptions& f) { f.rand = 6; }, [](const ForOptions& f) { return f.rand; }, 6},
        {"zusatz 3", [](ForOptions& f) { f.zusatz = 3; }, [](const ForOptions& f) { return f.zusatz; }, 3},
        {"prolong 1.5 shown, its whole part stored", [](ForOptions& f) { f.prolong = 1.5; },
         [](const ForOptions& f) { return f.prolong; }, 1},
        {"rand 40", [](ForOptions& f) { f.rand = 40; }, [](const ForOptions& f) { return f.rand; }, 40},
        {"fillup 0", [](ForOptions& f) { f.fillup = 0; }, [](const ForOptions& f) { return f.fillup; }, 0},
    };
    for (const Case& c : cases) {
        ForOptions FOR = ForOptions::startValues();
        c.set(FOR);
        ForForm f;
        fill(f, FOR);
        EXPECT_EQ(c.get(settings(f, FOR)), c.stored) << c.name;
    }
}

TEST(ForForm, BoxesStoreTheWholePartOfANumberOfOneOrMore) {
    struct Case {
        // A pointer to member picks the box, so that one table covers three boxes.
        std::string ForForm::*box;
        const char* text;
        std::optional<double> stored;  // nothing: refused
    };
    // The range is checked before the fraction is dropped: 0.9 is refused and not cut to 0, while
    // 2.7 becomes 2. Blanks around a number do not matter, and 1e999 is refused because it does
    // not fit a double.
    const Case cases[] = {
        {&ForForm::rand, " 7 ", 7},        {&ForForm::rand, "1e1", 10},      {&ForForm::rand, "1", 1},
        {&ForForm::rand, "2.7", 2},        {&ForForm::rand, "21", 21},       {&ForForm::rand, "1000", 1000},
        {&ForForm::rand, "0.5", {}},       {&ForForm::rand, "0", {}},        {&ForForm::rand, "-3", {}},
        {&ForForm::rand, "", {}},          {&ForForm::rand, "1e999", {}},    {&ForForm::zusatz, "3", 3},
        {&ForForm::zusatz, "2.7", 2},      {&ForForm::zusatz, "0.9", {}},    {&ForForm::zusatz, "-1", {}},
        {&ForForm::prolong, "1.5", 1},     {&ForForm::prolong, "1", 1},      {&ForForm::prolong, "10.5", 10},
        {&ForForm::prolong, "1000", 1000}, {&ForForm::prolong, "0.9", {}},   {&ForForm::prolong, "-0.5", {}},
        {&ForForm::prolong, "-5", {}},     {&ForForm::prolong, "", {}},      {&ForForm::prolong, "1e999", {}},
    };
    for (const Case& c : cases) {
        ForForm f;
        // The form is not filled from a record here, so the other boxes hold the defaults of
        // ForForm, which have to be acceptable themselves.
        f.*c.box = c.text;
        f.method = 2;
        const ForOptions before = ForOptions::startValues();
        if (!c.stored) {
            EXPECT_THROW(settings(f, before), Refused) << '"' << c.text << '"';
            continue;
        }
        const ForOptions s = settings(f, before);
        // The same member pointer tells which field of the record belongs to the box.
        const auto& field = c.box == &ForForm::rand ? s.rand : c.box == &ForForm::zusatz ? s.zusatz : s.prolong;
        EXPECT_EQ(field, c.stored) << '"' << c.text << '"';
        EXPECT_EQ(s.method, 2);
    }
    ForForm f;
    f.rand = "0.5";
    try {
        settings(f, ForOptions::startValues());
        // Reached only if nothing was thrown; without it the test would pass silently. The other
        // try blocks use the same pattern.
        ADD_FAILURE();
    } catch (const RangeError& e) {
        EXPECT_EQ(std::string(e.what()), "\"Boundary cells\": \"0.5\" is out of range; it takes a number of 1 or more "
                                         "(its whole part is kept)");
    }
}

TEST(ForForm, MissingFieldsKeepTheControlsAndOkWritesThem) {
    ForForm f;
    // These values stand for what the controls held before. fill must not touch them, as the
    // record has no such fields, and settings must then write them.
    f.method = 1;
    f.zref = 2;
    f.fillup = 0;
    ForOptions FOR;  // after a reset: no method, zref or fillup
    FOR.rand = 5;
    fill(f, FOR);
    EXPECT_EQ(f.method, 1);
    EXPECT_EQ(f.rand, "5");
    const ForOptions s = settings(f, FOR);
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.zref, 2);
    EXPECT_EQ(s.fillup, 0);
}

TEST(ForForm, TextThatIsNoNumberIsRefusedNamingTheBox) {
    for (auto [box, label] : {std::pair{&ForForm::rand, "Boundary cells"}, std::pair{&ForForm::prolong, "Growth factor"},
                              std::pair{&ForForm::zusatz, "Transition cells"}}) {
        ForForm f;
        // A decimal comma is not read as a number. Taking just the leading 1 would store a value
        // that the user did not mean.
        f.*box = "1,5";
        try {
            settings(f, ForOptions::startValues());
            ADD_FAILURE() << label;
        } catch (const FieldError& e) {
            const std::string start = std::string("\"") + label + "\": \"1,5\" is not a number; it takes ";
            EXPECT_EQ(std::string(e.what()).rfind(start, 0), 0u) << e.what();
        }
    }
    ForForm f;
    f.rand = "2+2";  // read, never evaluated
    EXPECT_THROW(settings(f, ForOptions::startValues()), FieldError);
}

TEST(ForForm, MisfitLineHasEveryChiSquareAndNoPercentSign) {
    // Every chi-square is listed with two decimals, so 3.2 is written 3.20. Of the RMS history
    // only the last value appears, 4.5678 as 4.57.
    EXPECT_EQ(misfitLine({25.314, 3.2}, {9, 4.5678}), "CHI^2 = 25.31 3.20 (RMS=4.57)");
}

// The workspace starts with a made-up response of 100 everywhere and one entry in each history.
// What a run adds and what closing takes back can therefore be told by value and by count.
class ForTestRun : public ::testing::Test {
protected:
    void SetUp() override {
        ws.N = wenner(10);
        ws.Mod = modelfromdata2d(*ws.N);
        ws.Mod.R = VectorXd::Constant(ws.N->r.size(), 100);
        ws.Mod.isfor = true;
        ws.RMS = {12};
        ws.CHIQ = {40};
        ws.FOR = ForOptions::startValues();
        ws.FOR.silent = 0;
    }
    // Takes the list entry, not the refinement: 4 gives refinement 5. The settings are returned
    // without being stored in ws.FOR, as in a dialog before OK.
    ForOptions trialSettings(int refining) {
        ForForm f;
        fill(f, ws.FOR);
        f.refining = refining;
        return settings(f, ws.FOR);
    }
    veld::testing::CaptureMessages lines;
    Workspace ws;
    // Passed to both testRun and closeTrial. It is empty until a run succeeds, then lets
    // closeTrial decide whether to undo, and is empty again after an undo.
    std::optional<ForTrial> trial;
    DefaultUi ui;
};

TEST_F(ForTestRun, WritesResponseHistoriesAndTheMisfitLineWithTheRefinementOkStores) {
    testRun(ws, trialSettings(4), trial, ui);
    ASSERT_EQ(ws.Mod.R.size(), ws.N->r.size());
    EXPECT_TRUE((ws.Mod.R.array() > 0).all());
    ASSERT_EQ(ws.RMS.size(), 2u);
    ASSERT_EQ(ws.CHIQ.size(), 2u);
    // The new entry must be the misfit of the response now in the model, so it is computed again
    // from the data, that response and the errors.
    EXPECT_NEAR(ws.CHIQ[1], chi2(ws.N->r, ws.Mod.R, *ws.N->err), 1e-12);
    EXPECT_EQ(lines.lines().back(), misfitLine(ws.CHIQ, ws.RMS));
    bool refine5 = false;
    for (const auto& l : lines.lines()) refine5 = refine5 || l.find("(refine=5,") != std::string::npos;
    EXPECT_TRUE(refine5);
    EXPECT_EQ(ws.FOR.refine, 0);   // the record is not changed
    EXPECT_FALSE(ws.Mod.isfor);    // not the response of the stored settings
}

TEST_F(ForTestRun, ClosingWithoutThoseSettingsPutsTheResponseBack) {
    const Workspace before = ws;
    testRun(ws, trialSettings(2), trial, ui);
    // The second run joins the trial of the first. The histories grow to three entries, but
    // closing must go back to the state before the first run, not to that between the two.
    testRun(ws, trialSettings(3), trial, ui);
    EXPECT_EQ(ws.CHIQ.size(), 3u);
    closeTrial(ws, trial);  // Cancel, or OK with other settings
    EXPECT_EQ(ws.Mod.R, before.Mod.R);
    EXPECT_TRUE(ws.Mod.isfor);
    EXPECT_EQ(ws.RMS, before.RMS);
    EXPECT_EQ(ws.CHIQ, before.CHIQ);
    EXPECT_FALSE(trial);
}

TEST_F(ForTestRun, StoringTheTestedSettingsKeepsTheResponseAsTheModels) {
    // The flag starts as false, so that the true expected at the end can only come from closing
    // with the tested settings stored.
    ws.Mod.isfor = false;
    const ForOptions used = trialSettings(2);
    testRun(ws, used, trial, ui);
    const VectorXd R = ws.Mod.R;
    ws.FOR = used;  // OK with the same settings
    closeTrial(ws, trial);
    EXPECT_EQ(ws.Mod.R, R);
    EXPECT_TRUE(ws.Mod.isfor);
    EXPECT_EQ(ws.CHIQ.size(), 2u);
}

TEST_F(ForTestRun, AResponseReplacedMeanwhileIsLeftAlone) {
    testRun(ws, trialSettings(2), trial, ui);
    // Another calculation has put its own response and misfits in place. Closing the trial must
    // notice that the response is no longer its own, or it would throw away the newer result.
    ws.Mod.R.setConstant(77);  // a forward calculation of the main window
    ws.Mod.isfor = true;
    ws.RMS.push_back(1);
    ws.CHIQ.push_back(1);
    closeTrial(ws, trial);
    EXPECT_EQ(ws.Mod.R(0), 77);
    // One entry from the setup, one from the test run and one from the later calculation.
    EXPECT_EQ(ws.CHIQ.size(), 3u);
}

TEST_F(ForTestRun, FailureChangesNothing) {
    // Without errors the misfit cannot be computed. The run must fail without leaving a half-made
    // state: no new response, no history entry and no trial.
    ws.N->err.reset();
    const Workspace before = ws;
    EXPECT_THROW(testRun(ws, trialSettings(0), trial, ui), Error);
    EXPECT_EQ(ws.Mod.R, before.Mod.R);
    EXPECT_EQ(ws.RMS, before.RMS);
    EXPECT_EQ(ws.CHIQ, before.CHIQ);
    EXPECT_FALSE(trial);
    // With no data at all the run must throw as well.
    ws.N.reset();
    EXPECT_THROW(testRun(ws, trialSettings(0), trial, ui), Error);
    EXPECT_EQ(ws.CHIQ, before.CHIQ);
}

// ---------------------------------------------------------------- s_inv

// Every field of two option records alike, a differing one named.
void expectSameFields(const InvOptions& a, const InvOptions& b) {
    // The visitor gives each field with its own type and cannot be asked for one by name, so each
    // field of a is held against all of b and the names pick the pair. The comparison is compiled
    // for every pairing, so all field types must be comparable with each other.
    a.forEachField([&](const char* name, const auto& v) {
        b.forEachField([&](const char* n2, const auto& w) {
            if (std::string(name) == n2) {
                EXPECT_EQ(v, w) << name;
            }
        });
    });
}

TEST(InvForm, FillAndStoreGiveEveryFieldBack) {
    InvOptions INV = InvOptions::startValues();
    INV.method = 3;
    INV.weight = 4;
    INV.redu = 2;
    INV.mitschicht = 1;
    INV.mico = 0.25;
    INV.auto_ = 1;
    INV.lam = 12.5;
    INV.const_ = 0;
    INV.lolo = 0;
    INV.lbound = 5;
    INV.ubound = 5000;
    INV.linesearch = 0;
    INV.glob = 0;
    INV.robust = 1;
    INV.blocky = 1;
    INV.rbzfak = 0.7;
    INV.spsens = 1e-3;
    InvForm f;
    fill(f, INV);
    // Method 3 hides the constraint controls during filling. Hidden boxes are stored under laxer
    // rules, so the set is emptied to test the ordinary way.
    f.hidden.clear();  // every control shown
    InvOptions out;    // lacks every field, so OK writes all seventeen
    store(out, f);
    expectSameFields(INV, out);
}

TEST(InvForm, OpeningSetsSliderFromLambda) {
    struct Case {
        double lam;
        const char* text;
        double regu;
    };
    // The slider position is log10(lambda) held between -0.1 and kReguMax. For 0.3 the logarithm
    // is -0.52, and 0 has none, so both sit at -0.1. The text keeps the value itself, and the
    // position is taken from lambda before its text is rounded.
    for (const Case& c : std::vector<Case>{{30, "30", std::log10(30.0)},
                                           {0.3, "0.3", -0.1},
                                           {0, "0", -0.1},
                                           {100000, "100000", kReguMax},
                                           {12.3456, "12.35", std::log10(12.3456)}}) {
        InvOptions INV;
        INV.lam = c.lam;
        InvForm f;
        fill(f, INV);
        EXPECT_EQ(f.c.regutext, c.text) << c.lam;
        EXPECT_DOUBLE_EQ(f.c.regu, c.regu) << c.lam;
    }
}

TEST(InvForm, SliderAndBoxFollowEachOther) {
    InvForm f;
    // Positions below 0 stand for lambda 0, not for a power of ten: -0.05 gives 0, while position
    // 0 gives 1.
    for (auto [r, text] : {std::pair{1.5, "31.6"}, std::pair{2.0, "100"}, std::pair{-0.05, "0"}, std::pair{0.0, "1"}}) {
        f.c.regu = r;
        reguRule(f);
        EXPECT_EQ(f.c.regutext, text) << r;
    }
    f.c.regu = 1;
    // Values the slider cannot show leave it where it was, and the text stays as typed. Refusing
    // it is left to OK.
    for (const char* outside : {"5000", "0", "-3", "abc", "0.5"}) {
        f.c.regutext = outside;
        regutextRule(f);
        EXPECT_EQ(f.c.regu, 1) << outside;
        EXPECT_EQ(f.c.regutext, outside);
    }
    f.c.regutext = "100";
    regutextRule(f);
    EXPECT_DOUBLE_EQ(f.c.regu, 2);
}

TEST(InvForm, MethodRuleShowsTheGroups) {
    const std::vector<std::string> constraint = {"weight", "redu", "mitschicht", "mico", "text16",
                                                 "text3",  "text13", "text2",    "text12"};
    const std::vector<std::string> lambda = {"const", "lbound", "ubound", "lboundtext", "auto", "regu", "regutext"};
    struct Case {
        int method;
        bool constraints, lambda;
    };
    // Method 0 shows both groups, 1 and 3 only the lambda group, and 2 neither.
    for (const Case& c : std::vector<Case>{{0, true, true}, {1, false, true}, {2, false, false}, {3, false, true}}) {
        InvForm f;
        f.c.method = c.method;
        methodRule(f);
        for (const auto& t : constraint) EXPECT_EQ(f.shown(t), c.constraints) << c.method << " " << t;
        for (const auto& t : lambda) EXPECT_EQ(f.shown(t), c.lambda) << c.method << " " << t;
    }
}

TEST(InvForm, RulesOfLambdaChoiceDataTransformAndSparsity) {
    InvForm f;
    // With choice 2 the box holds lambda itself and starts at 30. With choice 1 it holds a minimum
    // and starts at 1. The rule sets the text and the slider together, so they cannot disagree.
    f.c.auto_ = 2;
    autoRule(f);
    EXPECT_EQ(f.text3, "lambda");
    EXPECT_FALSE(f.shown("const"));
    EXPECT_EQ(f.c.regutext, "30");
    EXPECT_DOUBLE_EQ(f.c.regu, std::log10(30.0));
    f.c.auto_ = 1;
    autoRule(f);
    EXPECT_EQ(f.text3, "minimum lambda");
    EXPECT_TRUE(f.shown("const"));
    EXPECT_EQ(f.c.regutext, "1");
    EXPECT_DOUBLE_EQ(f.c.regu, 0);

    // The two data choices switch each other off, and the bounds are shown only with the
    // logarithmic one.
    rhoaRule(f);
    EXPECT_FALSE(f.c.logrhoa);
    for (const char* t : {"lbound", "ubound", "lboundtext"}) EXPECT_FALSE(f.shown(t));
    logrhoaRule(f);
    EXPECT_FALSE(f.c.rhoa);
    for (const char* t : {"lbound", "ubound", "lboundtext"}) EXPECT_TRUE(f.shown(t));

    f.c.sparsify = true;
    sparsifyRule(f);
    EXPECT_TRUE(f.sptolEnabled);
}

TEST(InvForm, OpeningRunsTheMethodRuleLast) {
    InvOptions INV;
    // On its own this setting would hide the bounds, and choice 2 would hide const. Method 0 shows
    // the whole lambda group, so finding all of them shown proves that its rule ran after the
    // others.
    INV.lolo = 0;
    INV.method = 0;
    INV.auto_ = 2;
    InvForm f;
    fill(f, INV);
    for (const char* t : {"lbound", "ubound", "lboundtext", "const"}) EXPECT_TRUE(f.shown(t)) << t;
    // Only the visibility is overruled; the label and the tick set by the earlier rules stay.
    EXPECT_EQ(f.text3, "lambda");
    EXPECT_TRUE(f.c.rhoa);
}

TEST(InvForm, SparsityOnlyWhenTheThresholdIsPositive) {
    for (std::optional<double> sp : {std::optional<double>{}, std::optional<double>{0}, std::optional<double>{-1}}) {
        InvOptions INV;
        INV.spsens = sp;
        InvForm f;
        // The box holds a value from before, which must stay when the record has no positive
        // threshold to show.
        f.c.sptol = "0.01";
        fill(f, INV);
        EXPECT_FALSE(f.c.sparsify);
        EXPECT_FALSE(f.sptolEnabled);
        EXPECT_EQ(f.c.sptol, "0.01");
        InvOptions out = INV;
        store(out, f);
        EXPECT_EQ(out.spsens, 0);  // unticked: dense, whatever sptol holds
    }
}

TEST(InvForm, OkStoresWhatTheDialogShowsOverARecordChangedMeanwhile) {
    InvOptions INV = InvOptions::startValues();
    InvForm f;
    fill(f, INV);
    // Options > Reset while the dialog is open, then OK without a change.
    INV.method = 2;
    INV.auto_ = 1;
    INV.lam = 0.3;
    INV.lbound.reset();
    INV.maxiter = 50;
    // The form was filled before the record changed, so it still holds lambda 30 and method 0.
    // Storing must write all that it shows, including fields that now hold other values or are
    // missing.
    store(INV, f);
    InvOptions shown = InvOptions::startValues();
    // The start values have no upper bound, but the box shows 0 for a missing one, and OK writes
    // what is shown.
    shown.ubound = 0;  // the box shows 0
    shown.maxiter = 50;  // not a field of the dialog
    EXPECT_EQ(INV.method, 0);
    EXPECT_EQ(INV.auto_, 2);
    EXPECT_EQ(INV.lam, 30);
    expectSameFields(INV, shown);
}

TEST(InvForm, NumberBoxesTakeTheirRangeAndRefuseTheRest) {
    struct Case {
        std::string InvControls::*box;
        const char* text;
        int auto_;  // lambda choice shown
        bool taken;
    };
    // With choice 2 lambda has to be above 0. With choices 0 and 1 the box holds a minimum, which
    // may be 0; there 1250 is taken but 1250.5 is refused. The other boxes take 0 but nothing
    // negative, and 1e999 overflows.
    const Case cases[] = {
        {&InvControls::regutext, "30", 2, true},         {&InvControls::regutext, "0.01", 2, true},
        {&InvControls::regutext, "0", 2, false},         {&InvControls::regutext, "-5", 2, false},
        {&InvControls::regutext, "1e999", 2, false},     {&InvControls::regutext, "0", 1, true},
        {&InvControls::regutext, "1001", 1, true},       {&InvControls::regutext, "1250", 0, true},
        {&InvControls::regutext, "1250.5", 1, false},
        {&InvControls::regutext, "-1", 0, false},        {&InvControls::zweight, "0", 2, true},
        {&InvControls::zweight, "-5", 2, false},         {&InvControls::zweight, "1e999", 2, false},
        {&InvControls::mico, "0", 2, true},              {&InvControls::mico, "-0.1", 2, false},
        {&InvControls::lbound, "-5", 2, false},          {&InvControls::ubound, "-1", 2, false},
        {&InvControls::ubound, "1e999", 2, false},       {&InvControls::lbound, "5", 2, true},
    };
    for (const Case& c : cases) {
        InvOptions INV = InvOptions::startValues();
        InvForm f;
        fill(f, INV);
        // The choice is set without running autoRule, which would overwrite the lambda text; the
        // tested text is put in afterwards.
        f.c.auto_ = c.auto_;
        // A valid change that shows whether a refused store has written a part of the form.
        f.c.robust = true;
        f.c.*c.box = c.text;
        const InvOptions before = INV;
        if (c.taken) {
            store(INV, f);
            EXPECT_EQ(INV.robust, 1) << c.text;
            continue;
        }
        try {
            store(INV, f);
            ADD_FAILURE() << c.text;
        } catch (const RangeError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.text + "\" is out of range; it takes "),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(INV.robust, before.robust) << "nothing stored";
    }
}

TEST(InvForm, BoundsMustBeInOrderWhereBothAreSet) {
    struct Case {
        const char *lower, *upper;
        bool taken;
    };
    // Where both bounds are above 0 the lower one must be truly smaller, so 10 and 10 are refused.
    // A 0 means that the bound is not set, so 1000 with 0 passes.
    for (const Case& c : std::vector<Case>{{"1000", "10", false},
                                           {"10", "10", false},
                                           {"10", "1000", true},
                                           {"1000", "0", true},
                                           {"0", "10", true}}) {
        InvOptions INV = InvOptions::startValues();
        InvForm f;
        fill(f, INV);
        f.c.lbound = c.lower;
        f.c.ubound = c.upper;
        if (c.taken) {
            store(INV, f);
            EXPECT_EQ(INV.lbound, std::stod(c.lower));
            EXPECT_EQ(INV.ubound, std::stod(c.upper));
        } else {
            EXPECT_THROW(store(INV, f), Refused) << c.lower << " " << c.upper;
            // Both bounds still have their start values: 0 for the lower one and no field for the
            // upper one.
            EXPECT_EQ(INV.lbound, 0);
            EXPECT_FALSE(INV.ubound);
        }
    }
}

TEST(InvForm, HiddenBoxesAreNotCheckedAndKeepTheirFieldWhenUnusable) {
    // SIRT hides the lambda and constraint groups; linear data hide the bounds.
    for (void (*hide)(InvForm&) : {+[](InvForm& f) {
                                       f.c.method = 2;
                                       methodRule(f);
                                   },
                                   +[](InvForm& f) { rhoaRule(f); }}) {
        InvOptions INV = InvOptions::startValues();
        InvForm f;
        fill(f, INV);
        hide(f);
        f.c.lbound = "1000";  // above an upper bound that is itself out of range
        f.c.ubound = "-3";
        // If the lambda box is hidden it gets a value that would be refused, otherwise a good one.
        // Lambda must be 30 in both cases: kept in the first, stored in the second.
        f.c.regutext = f.shown("regutext") ? "30" : "-5";
        f.c.mico = "0.7";
        store(INV, f);
        // A hidden box with a usable number is still stored, without a check against the other
        // bound. The -3 is unusable, so the upper bound stays unset and no error is raised.
        EXPECT_EQ(INV.lbound, 1000);
        EXPECT_FALSE(INV.ubound);
        EXPECT_EQ(INV.lam, 30);
        EXPECT_EQ(INV.mico, 0.7);
    }
}

TEST(InvForm, EmptyOrNonNumericBoxesAreRefusedWithNothingStored) {
    struct Case {
        std::string InvControls::*box;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{{&InvControls::regutext, "Lambda"},
                                           {&InvControls::mico, "Minimum coverage"},
                                           {&InvControls::lbound, "Lower bound"},
                                           {&InvControls::ubound, "Upper bound"},
                                           {&InvControls::zweight, "Vertical smoothness"}}) {
        // Blanks alone count as empty, and 1/2 is refused because expressions are not worked out.
        for (const char* text : {"", "  ", "x", "1/2"}) {
            InvOptions INV = InvOptions::startValues();
            InvForm f;
            fill(f, INV);
            f.c.robust = true;
            f.c.*c.box = text;
            const InvOptions before = INV;
            try {
                store(INV, f);
                ADD_FAILURE() << c.label << " '" << text << "'";
            } catch (const FieldError& e) {
                EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.label + "\""), std::string::npos);
            }
            EXPECT_EQ(INV.robust, before.robust) << "nothing stored";
        }
    }
    InvForm f;
    fill(f, InvOptions::startValues());
    // The threshold is needed only while sparsify is ticked; unticked, storing writes 0 whatever
    // the box holds.
    f.c.sparsify = true;
    f.c.sptol = "";
    InvOptions INV = InvOptions::startValues();
    EXPECT_THROW(store(INV, f), FieldError);
    EXPECT_EQ(INV.spsens, 0);
}

// ---------------------------------------------------------------- s_mal

TEST(MalForm, FillAndOkGiveEveryFieldBack) {
    MalOptions MAL = MalOptions::startValues();
    MAL.alpha = 0;
    MAL.xdir = 1;
    MAL.clog = 0;
    MAL.cauto = 0;
    MAL.cmap = 4;
    MAL.cmin = 20;
    MAL.cmax = 750.5;
    MAL.creverse = 1;
    MAL.style = 2;
    MAL.showgrid = 1;
    MAL.high = 3;
    MAL.elec = 1;
    MalForm f;
    fill(f, MAL);
    // The target record starts empty, so the values compared below must have been written by
    // storeOk.
    MalOptions out;
    storeOk(out, f);
    for (const char* name : {"alpha", "xdir", "clog", "cauto", "cmap", "cmin", "cmax", "creverse", "style",
                             "showgrid", "high", "elec"}) {
        std::optional<double> a, b;
        // The visitor also passes fields of other types. The compile-time test keeps only the
        // optional numbers, since the others could not be assigned to a.
        MAL.forEachField([&](const char* n, const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<double>>)
                if (std::string(n) == name) a = v;
        });
        out.forEachField([&](const char* n, const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<double>>)
                if (std::string(n) == name) b = v;
        });
        EXPECT_EQ(a, b) << name;
    }
}

TEST(MalForm, OpeningWithoutFieldsTicksLogAndAutoAndSwitchesTheLimitsOff) {
    MalForm f;
    // Both ticks are set against what missing fields mean, so fill has to change them. The colour
    // map has no such default and keeps its 3.
    f.log = false;
    f.cauto = false;
    f.cmap = 3;
    fill(f, MalOptions{});
    EXPECT_TRUE(f.log);
    EXPECT_TRUE(f.cauto);
    EXPECT_EQ(f.cmap, 3);
    EXPECT_EQ(f.cminEnable, Enable::Off);
    EXPECT_EQ(f.cmaxEnable, Enable::Off);

    MalForm g;
    MalOptions fixed;
    fixed.cauto = 0;
    fill(g, fixed);
    EXPECT_EQ(g.cminEnable, Enable::On);  // as the layout has it
    // Ticking the automatic range in an open dialog makes the limits Inactive, whereas opening
    // with it ticked makes them Off. The two states are kept apart.
    g.cauto = true;
    cautoRule(g);
    EXPECT_EQ(g.cminEnable, Enable::Inactive);
    g.cauto = false;
    cautoRule(g);
    EXPECT_EQ(g.cmaxEnable, Enable::On);
}

TEST(MalForm, OneFlagDecidesTheLogScaleForOkAndApply) {
    MalOptions MAL = MalOptions::startValues();
    MAL.log = 1;  // as after the options reset
    MalForm f;
    fill(f, MAL);
    // The form has one tick, but the record can have both clog and log. Each store must write the
    // two alike, or they would contradict each other.
    f.log = false;
    storeOk(MAL, f);
    EXPECT_EQ(MAL.clog, 0);
    EXPECT_EQ(MAL.log, 0);
    f.log = true;
    storeApply(MAL, f);
    EXPECT_EQ(MAL.clog, 1);
    EXPECT_EQ(MAL.log, 1);
    // The start values lack the log field. Storing must not create it and writes clog alone.
    MalOptions noLog = MalOptions::startValues();
    storeApply(noLog, f);
    EXPECT_FALSE(noLog.log);
    EXPECT_EQ(noLog.clog, 1);
}

TEST(MalForm, ApplyLeavesReversalAndEdgesToOk) {
    MalOptions MAL = MalOptions::startValues();
    MalForm f;
    fill(f, MAL);
    f.creverse = true;
    f.showgrid = 2;
    f.cmap = 5;
    storeApply(MAL, f);
    // The start values have no creverse field and showgrid 0. Apply must leave both so, while it
    // does store the colour map; OK then writes all three.
    EXPECT_FALSE(MAL.creverse);
    EXPECT_EQ(MAL.showgrid, 0);
    EXPECT_EQ(MAL.cmap, 5);
    storeOk(MAL, f);
    EXPECT_EQ(MAL.creverse, 1);
    EXPECT_EQ(MAL.showgrid, 2);
}

TEST(MalForm, FixedLimitsMustBeNumbersInOrderAndPositiveOnALogScale) {
    struct Case {
        const char *cmin, *cmax;
        bool log;
        bool taken;
    };
    // The minimum must lie below the maximum, so 100 and 100 are refused. On a log scale it must
    // also be above 0: -5 to 100 passes only on the linear scale.
    const Case cases[] = {
        {"10", "500", true, true},    {"-5", "100", false, true},   {"1000", "100", true, false},
        {"1000", "100", false, false}, {"100", "100", false, false}, {"-5", "100", true, false},
        {"0", "100", true, false},    {"1", "abc", true, false},    {"", "100", false, false},
        {"1", "1e999", false, false}, {"5e", "10", false, false},
    };
    for (const Case& c : cases) {
        // OK and Apply must refuse the same limits, so each case is run through both on a new
        // record.
        for (bool ok : {true, false}) {
            MalOptions MAL = MalOptions::startValues();
            MalForm f;
            fill(f, MAL);
            f.cauto = false;
            f.log = c.log;
            f.cmap = 4;
            f.cmin = c.cmin;
            f.cmax = c.cmax;
            auto store = [&] { ok ? storeOk(MAL, f) : storeApply(MAL, f); };
            const std::string what =
                std::string(c.cmin) + " " + c.cmax + (c.log ? " log" : "") + (ok ? " OK" : " Apply");
            if (c.taken) {
                store();
                EXPECT_EQ(MAL.cmin, std::stod(c.cmin)) << what;
                EXPECT_EQ(MAL.cmax, std::stod(c.cmax)) << what;
                EXPECT_EQ(MAL.cauto, 0) << what;
            } else {
                EXPECT_THROW(store(), Refused) << what;
                // The form asked for colour map 4 and fixed limits. Finding 0 and 1 in the record
                // shows that the limits are checked before anything is written.
                EXPECT_EQ(MAL.cmap, 0) << what << ": nothing stored";
                EXPECT_EQ(MAL.cauto, 1) << what;
            }
        }
    }
}

TEST(MalForm, LimitsTheAutomaticRangeDisablesAreNotChecked) {
    MalOptions MAL = MalOptions::startValues();
    MAL.cmin = 20;
    MalForm f;
    fill(f, MAL);
    ASSERT_TRUE(f.cauto);
    f.cmin = "1000";  // above the maximum, and then not a number
    f.cmax = "100";
    // The limits are in the wrong order but readable, so they are stored unchecked. In the second
    // round they are no numbers, and the fields keep 1000 and 100 while the rest of the form is
    // stored.
    storeOk(MAL, f);
    EXPECT_EQ(MAL.cmin, 1000);
    EXPECT_EQ(MAL.cmax, 100);
    f.cmin = "abc";
    f.cmax = "";
    f.cmap = 3;
    storeApply(MAL, f);
    EXPECT_EQ(MAL.cmap, 3);
    EXPECT_EQ(MAL.cmin, 1000);
    EXPECT_EQ(MAL.cmax, 100);
}

// ---------------------------------------------------------------- s_mod

TEST(ModForm, SuggestedSpacing) {
    struct Case {
        double spacing;
        std::optional<double> D;
    };
    // The spacing is rounded to a handy step: 1.23 becomes 1.25 and 0.08 becomes 0.1. The value
    // 0.07 gives 1.
    for (const Case& c : std::vector<Case>{{2, 2}, {1.23, 1.25}, {0.08, 0.1}, {0.07, 1}}) {
        MatrixXd elec = MatrixXd::Zero(4, 2);
        // The line starts at 10 and not at 0, so the result must come from the differences between
        // positions and not from the positions.
        for (int i = 0; i < 4; ++i) elec(i, 0) = 10 + i * c.spacing;
        EXPECT_EQ(suggestedSpacing(elec), c.D) << c.spacing;
    }
    MatrixXd twice(3, 2);
    twice << 0, 0, 0, 0, 3, 0;  // a repeated position is no spacing
    EXPECT_EQ(suggestedSpacing(twice), 3);
    // One electrode, or several in one place, have no distance between them, so nothing is
    // suggested.
    EXPECT_FALSE(suggestedSpacing(MatrixXd::Zero(1, 2)));
    EXPECT_FALSE(suggestedSpacing(MatrixXd::Zero(3, 2)));
}

TEST(ModForm, OpeningShowsTheGridAndLists) {
    Model Mod;
    Mod.x = vec({0, 1234.5678, 2000});
    Mod.z = vec({0, 1.5, 4});
    Mod.Lay = vec({123.4, 50});
    Mod.M = MatrixXd::Constant(2, 2, 100);
    DataSet N = wenner(5);
    ModForm f;
    fill(f, Mod, &N);
    // Node lists show six significant digits, so 1234.5678 appears as 1234.57. Backgrounds are
    // rounded to two, which makes 123.4 appear as 120. Each entry is followed by a blank, the last
    // one too.
    EXPECT_EQ(f.editx, "0 1234.57 2000 ");
    EXPECT_EQ(f.editz, "0 1.5 4 ");
    EXPECT_EQ(f.editbg, "120 50 ");
    EXPECT_EQ(f.layers, "2");
    EXPECT_EQ(f.zmax, "4");
    EXPECT_EQ(f.dx, "1");
    EXPECT_EQ(f.minx, "0");
    EXPECT_EQ(f.maxx, "2000");
    // Without data there is no spacing to suggest, and the box is cleared even though it held 1
    // from the filling before.
    fill(f, Mod, nullptr);
    EXPECT_EQ(f.dx, "");
}

TEST(ModForm, ListBoxesAreNormalisedAndBackgroundsFitted) {
    ModForm f;
    // Commas and blanks both separate numbers. The list is rewritten only if all of it can be
    // read; otherwise it stays exactly as typed.
    f.editx = "0, 1  2.50";
    editxRule(f);
    EXPECT_EQ(f.editx, "0 1 2.5 ");
    f.editx = "0 1 x";
    editxRule(f);
    EXPECT_EQ(f.editx, "0 1 x");  // left for OK to refuse
    f.editx = "0 1e999";
    editxRule(f);
    EXPECT_EQ(f.editx, "0 1e999");

    f.editz = "0 1 2 3 4";
    // The staged backgrounds, used when the box is empty. The third case still finds 10 and 20
    // here, so the rule does not put a typed list in their place.
    f.lay = vec({10, 20});
    struct Case {
        const char* typed;
        const char* fitted;
    };
    // The five depth nodes ask for five backgrounds. A short list is filled up with its last value
    // and a long one is cut.
    for (const Case& c : std::vector<Case>{{"100", "100 100 100 100 100 "},
                                           {"100 200 300 400 500 600 700", "100 200 300 400 500 "},
                                           {"", "10 20 20 20 20 "},
                                           {"123.4", "120 120 120 120 120 "}}) {
        f.editbg = c.typed;
        editbgRule(f);
        EXPECT_EQ(f.editbg, c.fitted) << c.typed;
    }
}

TEST(ModForm, EquidistantXNodes) {
    struct Case {
        const char *minx, *maxx, *dx, *nodes;
    };
    // The upper limit is a node only if a step lands on it: steps of 3 up to 10 end at 9. Although
    // 0.1 has no exact binary form, the second case must still reach 1.
    for (const Case& c : std::vector<Case>{{"0", "10", "3", "0 3 6 9 "},
                                           {"0", "1", "0.1", "0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1 "},
                                           {"0", "10", "4", "0 4 8 "}}) {
        ModForm f;
        f.minx = c.minx;
        f.maxx = c.maxx;
        f.dx = c.dx;
        makex(f);
        EXPECT_EQ(f.editx, c.nodes) << c.minx << ":" << c.dx << ":" << c.maxx;
    }
    ModForm f;
    f.minx = "0";
    f.maxx = "1e9";
    // This would make about 10^12 nodes, so the count has to be checked before the list is built.
    f.dx = "1e-3";
    EXPECT_THROW(makex(f), Refused);  // bounded before anything is allocated
    // A step that is not above 0, or limits that lead nowhere, leave the list;
    // the refusal names the box as the dialog labels it.
    using T = std::tuple<const char*, const char*, const char*, const char*>;
    for (auto [minx, maxx, dx, box] :
         {T{"0", "10", "0", "\"step\""}, T{"0", "10", "-5", "\"step\""}, T{"10", "0", "2", "\"to\""},
          T{"0", "0", "1", "\"to\""}, T{"0", "10", "one", "\"step\""}, T{"0", "1e999", "1", "\"to\""},
          T{"0", "10", "", "\"step\""}, T{"x", "10", "1", "\"from\""}}) {
        // The list is set before each attempt and compared after it, so a generator that clears
        // the box before it refuses would be caught.
        f.editx = "0 5 10 ";
        f.minx = minx;
        f.maxx = maxx;
        f.dx = dx;
        try {
            makex(f);
            ADD_FAILURE() << minx << ":" << dx << ":" << maxx;
        } catch (const Refused& e) {
            EXPECT_EQ(std::string(e.what()).rfind(box, 0), 0u) << e.what();
        }
        EXPECT_EQ(f.editx, "0 5 10 ");
    }
}

TEST(ModForm, LinearDepthNodes) {
    ModForm f;
    f.layers = "3";
    f.zmax = "10";
    f.editbg = "100 200";
    linsp(f);
    // Three layers down to 10 have steps of 3.333, shown with three digits. The backgrounds are
    // fitted to the four nodes, not to the three layers.
    EXPECT_EQ(f.editz, "0 3.33 6.67 10 ");
    EXPECT_EQ(f.editbg, "100 200 200 200 ");
    // The layer count is rounded, so 4.6 gives five layers and steps of 2.
    f.layers = "4.6";
    linsp(f);
    EXPECT_EQ(f.editz, "0 2 4 6 8 10 ");
    const DataSet N = wenner(16);
    // All three generators share the limits on the layer count. Both 1 and 5001 lie outside them,
    // and 0.4 is refused as well.
    for (const char* bad : {"1", "", "abc", "0.4", "-5", "1e999", "5001"}) {
        f.layers = bad;
        f.editz = "keep";
        EXPECT_THROW(linsp(f), Refused) << bad;
        EXPECT_THROW(zpar(f, &N), Refused) << bad;
        EXPECT_THROW(logsp(f, &N), Refused) << bad;
        EXPECT_EQ(f.editz, "keep") << bad;
    }
    // The layer count is valid again, so the refusals that follow are due to the depth alone.
    f.layers = "3";
    for (const char* bad : {"-5", "0", "x", "", "1e999"}) {
        f.zmax = bad;
        EXPECT_THROW(linsp(f), Refused) << bad;
    }
}

TEST(ModForm, SensitivityGeneratorsFitTheStagedBackgroundsToTheLayers) {
    const DataSet N = wenner(16);
    ModForm f;
    f.layers = "4";
    f.lay = vec({100, 200});
    f.editbg = "999";  // typed, not stored: the generators fit the staged list
    zpar(f, &N);
    // Four layers have five nodes. Unlike linsp, these generators fit the backgrounds to the
    // layers, so four values are expected and also become the staged list.
    ASSERT_EQ(zparam(N, 4, 0).size(), 5);
    EXPECT_EQ(f.editz, nodeList(zparam(N, 4, 0)));
    EXPECT_EQ(f.editbg, "100 200 200 200 ");
    EXPECT_EQ(f.lay.size(), 4);
    const std::string sens = f.editz;
    // A depth of 0 leaves the choice to zparam, as zpar does, so the list stays the same. A
    // positive depth is handed on, and a negative one is refused.
    f.zmax = "0";
    logsp(f, &N);
    EXPECT_EQ(f.editz, sens);
    f.zmax = "20";
    logsp(f, &N);
    EXPECT_EQ(f.editz, nodeList(zparam(N, 4, 20)));
    f.zmax = "-1";
    EXPECT_THROW(logsp(f, &N), Refused);
    // These generators compute the nodes from the data set and cannot work without one.
    EXPECT_THROW(zpar(f, nullptr), Error);
}

// The old model has 3 by 2 cells of 80, and the form asks for 4 by 3. The value 80 occurs nowhere
// in the form, so finding it in the new model means it was taken from the old one.
class ModStore : public ::testing::Test {
protected:
    void SetUp() override {
        Mod.x = vec({0, 1, 2, 3});
        Mod.z = vec({0, 1, 2});
        Mod.Lay = vec({100});
        Mod.M = MatrixXd::Constant(3, 2, 80);
        Mod.R = VectorXd::Constant(5, 1);
        f.editx = "0 2 4 6 8";
        f.editz = "0 1 2 3";
    }
    Model Mod;
    ModForm f;
};

TEST_F(ModStore, BuildsALayeredModelFromTheBackgrounds) {
    // One value for each of the four depth nodes. The leading 0 gives no resistivity, so the first
    // layer keeps the old 80; the values 50 and 200 fill the next two, and 1000 is kept in Lay
    // only.
    f.editbg = "0 50 200 1000";
    store(Mod, f);
    EXPECT_EQ(Mod.x, vec({0, 2, 4, 6, 8}));
    EXPECT_EQ(Mod.z, vec({0, 1, 2, 3}));
    EXPECT_EQ(Mod.Lay, vec({0, 50, 200, 1000}));
    ASSERT_EQ(Mod.M.rows(), 4);
    ASSERT_EQ(Mod.M.cols(), 3);
    EXPECT_TRUE((Mod.M.col(0).array() == 80).all());  // the old first cell
    EXPECT_TRUE((Mod.M.col(1).array() == 50).all());
    EXPECT_TRUE((Mod.M.col(2).array() == 200).all());
    EXPECT_EQ(Mod.R.size(), 5);  // left to the caller

    // With three values the base is the first one, 30. The -1 is not positive, so the second layer
    // gets the base as well.
    f.editbg = "30 -1 60";  // one per layer: the last layer keeps the base value
    store(Mod, f);
    EXPECT_TRUE((Mod.M.col(1).array() == 30).all());
    EXPECT_TRUE((Mod.M.col(2).array() == 30).all());
}

TEST_F(ModStore, RefusesWhatWouldBreakTheModelAndChangesNothing) {
    struct Case {
        const char *x, *z, *bg;
    };
    // Nodes must ascend without repeats, number at least two, and start at 0 in depth. Backgrounds
    // may not be empty or outnumber the depth nodes: three nodes refuse four values. A single -5
    // and the overflowing 1e400 are refused too.
    for (const Case& c : std::vector<Case>{{"0 2 1", "0 1 2", "100"},
                                           {"0 1 1 2", "0 1 2", "100"},
                                           {"5", "0 1 2", "100"},
                                           {"", "0 1 2", "100"},
                                           {"0 1 a", "0 1 2", "100"},
                                           {"0 1 2", "0 2 1", "100"},
                                           {"0 1 2", "-1 0 1", "100"},
                                           {"0 1 2", "1 2 4 8", "100"},
                                           {"0 1 2", "0", "100"},
                                           {"0 1 2", "0 1 2", ""},
                                           {"0 1 2", "0 1 2", "100 1 2 3"},
                                           {"0 1 2", "0 1 2", "-5"},
                                           {"0 1 2", "0 1 2", "1e400"}}) {
        // A new copy in each round, so that a change is blamed on the case that made it.
        const Model before = Mod;
        f.editx = c.x;
        f.editz = c.z;
        f.editbg = c.bg;
        EXPECT_THROW(store(Mod, f), Refused) << c.x << " | " << c.z << " | " << c.bg;
        EXPECT_EQ(Mod.x, before.x);
        EXPECT_EQ(Mod.z, before.z);
        EXPECT_EQ(Mod.Lay, before.Lay);
        EXPECT_EQ(Mod.M, before.M);
    }
    Model empty;
    f.editx = "0 1 2";
    f.editz = "0 1 2";
    // A background of 0 asks for the old first cell, which an empty model does not have.
    f.editbg = "0";
    EXPECT_THROW(store(empty, f), Refused);  // no first cell to keep
    f.editx = "0 1 2";
    // kMaxGridLayers + 2 nodes enclose one layer more than the limit allows. The other two lists
    // are valid, so this count is the reason for the refusal.
    f.editz = nodeList(VectorXd::LinSpaced(kMaxGridLayers + 2, 0, 1e4));
    f.editbg = "100";
    EXPECT_THROW(store(Mod, f), Refused);
}

}  // namespace
}  // namespace veld::gui::forms
