/*
 * Lets the user pick one candidate model of a lambda sweep. ChooserForm keeps the chosen number
 * and computes texts and preview cells; ChooserDialog builds one of two layouts on it, and slider
 * moves or typed values change the form first and then the widgets and drawing. The answer leaves
 * through app.ws.warten, which OK and reject() set before the dialog closes. Candidates count from
 * 1, while the sweep's columns and vectors count from 0, so each access subtracts one.
 */
#include "mainwindow/chooser.hpp"

#include <fmt/printf.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "base/error.hpp"
#include "fileio/textfile.hpp"
#include "inversion/invers.hpp"
#include "mainwindow/figurecanvas.hpp"
#include "mainwindow/mainwindow.hpp"
#include "plot/modelplot.hpp"
#include "ui_choose2dmodel.h"
#include "ui_i_choose.h"

namespace veld::gui {
namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A window of its own that shows one candidate after another.
class VideoWindow : public QWidget {
public:
    // The Qt::Window flag makes this a separate window although it has a parent. It deletes itself
    // on closing, so a pointer kept elsewhere has to notice that, as QPointer does.
    explicit VideoWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle("Candidate models");
        setWindowIcon(programIcon());
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        canvas = new FigureCanvas(this);
        canvas->setSource([this] { return &figure; });
        lay->addWidget(canvas);
        resize(560, 420);
    }
    Figure figure;
    FigureCanvas* canvas;
};

}  // namespace

// Keeps references to the sweep, model and options, so all three must outlive the form. Refusing
// an empty sweep guarantees count() >= 1, which slide() needs for a valid clamp range.
// lcurveChoice answers from 0, hence the added one.
ChooserForm::ChooserForm(Kind kind, const Sweep& sweep, const Model& mod, const InvOptions& INV)
    : kind_(kind), sweep_(sweep), mod_(mod), inv_(INV) {
    if (sweep.DM.cols() < 1) throw Error("The sweep has no candidate to choose from");
    lcurve_ = static_cast<int>(lcurveChoice(sweep.rho, sweep.eta, sweep.ak)) + 1;
    qq_ = lcurve_;
}

void ChooserForm::slide(double value) {
    // Of 10 candidates, 2.5 gives 3, 0.2 gives 1 and 12 gives 10.
    qq_ = static_cast<int>(std::clamp<long long>(std::llround(value), 1, count()));
}

bool ChooserForm::typed(const std::string& text) {
    const auto nl = fileio::parseNumber(fileio::trim(text));
    if (!nl || std::isnan(*nl) || sweep_.ak.size() != count()) return false;
    int q = 0;
    // Runs to the end without a break to keep the last match: with values 100, 30, 10, 3 a typed
    // 20 gives q = 2. The comparison is strict, so 100 matches none and the call answers false.
    for (int j = 1; j <= count(); ++j)
        if (sweep_.ak(j - 1) > *nl) q = j;
    if (q == 0) return false;
    qq_ = q;
    return true;
}

std::string ChooserForm::candidateText() const { return std::to_string(qq_); }

std::string ChooserForm::valueText() const {
    // Without one value per candidate there is nothing to print, so the text falls back to the
    // candidate number or to a fixed 0.1.
    if (sweep_.ak.size() == count()) return fmt::sprintf("%g", sweep_.ak(qq_ - 1));
    return kind_ == Kind::Model ? std::to_string(qq_) : "0.1";
}

MatrixXd ChooserForm::preview(int q) const {
    const Index n = mod_.M.size();
    // Rows of DM beyond the number of cells are tolerated and ignored, but fewer would make the
    // map below read past the column.
    if (q < 1 || q > count() || sweep_.DM.rows() < n) throw Error("The candidate does not fit the model");
    const Eigen::Map<const MatrixXd> d(sweep_.DM.col(q - 1).data(), mod_.M.rows(), mod_.M.cols());
    // Here the column holds changes of the natural logarithm: a cell of 100 with change 0.693
    // becomes about 200.
    if (kind_ == Kind::Model) return mod_.M.array() * d.array().exp();
    if (inv_.lolo.value_or(0) == 1) {
        const double lb = inv_.lbound && *inv_.lbound > 0 ? *inv_.lbound : 0;
        // Only the part above the lower bound is scaled, so a cell above lb stays above it: M =
        // 100, lb = 10 and a change of 0.693 give 90 * 2 + 10 = 190. With lb = 0 this is the plain
        // factor.
        return ((mod_.M.array() - lb) * d.array().exp() + lb).matrix();
    }
    return mod_.M + d;
}

// Just one of the two layouts is filled, and the plain pointers give the shared code one set of
// names for its widgets. noiselevel stays null in the shifted layout.
struct ChooserDialog::Widgets {
    std::unique_ptr<::Ui::choose2dmodel> model;
    std::unique_ptr<::Ui::i_choose> shifted;
    QSlider* scut = nullptr;
    QLabel* scuttext = nullptr;
    QLineEdit* value = nullptr;  // lambda or regpar
    QLineEdit* noiselevel = nullptr;
    QPushButton *ok = nullptr, *cancel = nullptr, *video = nullptr;
    FigureCanvas* canvas = nullptr;
};

ChooserDialog::ChooserDialog(App& app, ChooserForm::Kind kind, QWidget* parent)
    : QDialog(parent), app_(app), w_(std::make_unique<Widgets>()) {
    form_ = std::make_unique<ChooserForm>(kind, app.ws.sweep, app.ws.Mod, app.ws.INV);
    Widgets& w = *w_;
    if (kind == ChooserForm::Kind::Model) {
        w.model = std::make_unique<::Ui::choose2dmodel>();
        w.model->setupUi(this);
        w.scut = w.model->scut;
        w.scuttext = w.model->scuttext;
        w.value = w.model->lambda;
        w.noiselevel = w.model->noiselevel;
        w.ok = w.model->ok;
        w.cancel = w.model->cancel;
        w.video = w.model->video;
        w.canvas = w.model->previewfield;
    } else {
        w.shifted = std::make_unique<::Ui::i_choose>();
        w.shifted->setupUi(this);
        w.scut = w.shifted->scut;
        w.scuttext = w.shifted->scuttext;
        w.value = w.shifted->regpar;
        w.ok = w.shifted->ok;
        w.cancel = w.shifted->cancel;
        w.video = w.shifted->video;
        w.canvas = w.shifted->previewfield;
    }
    setWindowIcon(programIcon());
    setModal(true);
    w.canvas->setSource([this] { return &figure_; });
    // The range has to precede setValue, because a slider clamps its value to the range it has at
    // that moment.
    w.scut->setRange(1, form_->count());
    w.scut->setSingleStep(1);
    w.scut->setPageStep(10);
    w.scut->setValue(form_->current());
    w.scuttext->setText(qs(form_->candidateText()));
    w.value->setText(qs(form_->valueText()));
    // The slider is not connected yet, so the first candidate is drawn explicitly.
    showCandidate(form_->current());

    connect(w.scut, &QSlider::valueChanged, this, [this](int v) {
        form_->slide(v);
        w_->scuttext->setText(qs(form_->candidateText()));
        w_->value->setText(qs(form_->valueText()));
        showCandidate(form_->current());
        if (w_->shifted) raise();
    });
    if (w.model) {
        // A typed value moves the slider; the boxes keep what was typed.
        auto typed = [this](QLineEdit* box, bool raiseAfter) {
            connect(box, &QLineEdit::returnPressed, this, [this, box, raiseAfter] {
                if (!form_->typed(box->text().toStdString())) return;
                // Otherwise setValue would run the valueChanged handler, which overwrites the
                // value box with valueText().
                const QSignalBlocker block(w_->scut);
                w_->scut->setValue(form_->current());
                w_->scuttext->setText(qs(form_->candidateText()));
                showCandidate(form_->current());
                if (raiseAfter) {
                    raise();
                    activateWindow();
                }
            });
        };
        typed(w.value, false);
        typed(w.noiselevel, true);
    }
    connect(w.ok, &QPushButton::clicked, this, [this] {
        app_.ws.warten = form_->current();
        accept();
    });
    connect(w.cancel, &QPushButton::clicked, this, &ChooserDialog::reject);
    connect(w.video, &QPushButton::clicked, this, &ChooserDialog::runVideo);
}

// Defined here because destroying the unique_ptr needs the complete Widgets type, which the header
// only declares.
ChooserDialog::~ChooserDialog() = default;

void ChooserDialog::reject() {
    // Cancel, Esc and the window's frame alike: the L-curve candidate.
    app_.ws.warten = form_->lcurve();
    QDialog::reject();
}

void ChooserDialog::showCandidate(int q) {
    figure_.clear();
    draw2dmodel(figure_.gca(), app_.ws.Mod.x, app_.ws.Mod.z, form_->preview(q), app_.ws.MAL);
    w_->canvas->update();
}

void ChooserDialog::runVideo() {
    // Parented to the dialog's parent and drawing from its own figure, so it can stay open after
    // the dialog has gone.
    auto* v = new VideoWindow(parentWidget());
    video_ = v;
    v->show();
    for (int q = 1; q <= form_->count(); ++q) {
        v->figure.clear();
        draw2dmodel(v->figure.gca(), app_.ws.Mod.x, app_.ws.Mod.z, form_->preview(q), app_.ws.MAL);
        // repaint() draws at once; update() would only queue a paint, and the loop would end with
        // just the last candidate shown.
        v->canvas->repaint();
    }
}

void registerChooserDialogs(App& app, QWidget* parent) {
    auto open = [parent](ChooserForm::Kind kind) {
        // The returned opener captures parent and kind by value, since it runs long after this
        // function has returned. exec() blocks until the user answers, so warten is set when the
        // opener returns.
        return [parent, kind](App& a) {
            ChooserDialog dlg(a, kind, parent);
            dlg.exec();
        };
    };
    app.dialogs["choose2dmodel"] = open(ChooserForm::Kind::Model);
    app.dialogs["i_choose"] = open(ChooserForm::Kind::Shifted);
}

}  // namespace veld::gui
