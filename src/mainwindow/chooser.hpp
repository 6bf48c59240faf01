#pragma once
// The windows that choose one candidate of a lambda sweep: choose2dmodel
// (with lambda and noise-level boxes) and i_choose (for the shifted-CG
// sweep). ChooserForm holds their rules without widgets; the dialogs show it.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <string>

#include "mainwindow/app.hpp"

namespace veld::gui {

class ChooserForm {
public:
    enum class Kind { Model, Shifted };
    ChooserForm(Kind kind, const Sweep& sweep, const Model& mod, const InvOptions& INV);

    int count() const { return static_cast<int>(sweep_.DM.cols()); }
    // The shown candidate, 1-based.
    int current() const { return qq_; }
    // The L-curve candidate, 1-based: where the window starts and what Cancel answers.
    int lcurve() const { return lcurve_; }
    // A slider position, rounded to the nearer candidate.
    void slide(double value);
    // A value typed into the lambda or noise-level box: the last candidate
    // whose value is above it. False (nothing moves) when there is none or the
    // text is no number.
    bool typed(const std::string& text);
    // Texts of the candidate number and of its value.
    std::string candidateText() const;
    std::string valueText() const;
    // The cells of the current model changed by candidate q (1-based).
    Eigen::MatrixXd preview(int q) const;

private:
    Kind kind_;
    const Sweep& sweep_;
    const Model& mod_;
    const InvOptions& inv_;
    int qq_ = 1, lcurve_ = 1;
};

// The chooser of one kind as a modal dialog. exec() answers app.ws.warten:
// OK the shown candidate, Cancel (or closing by the frame) the L-curve one.
class ChooserDialog : public QDialog {
    Q_OBJECT
public:
    ChooserDialog(App& app, ChooserForm::Kind kind, QWidget* parent = nullptr);
    ~ChooserDialog() override;
    ChooserForm& form() { return *form_; }
    // The window of the last video, if any.
    QWidget* videoWindow() const { return video_; }

public slots:
    void reject() override;

private:
    void showCandidate(int q);
    void runVideo();

    struct Widgets;
    App& app_;
    std::unique_ptr<ChooserForm> form_;
    std::unique_ptr<Widgets> w_;
    Figure figure_;
    QPointer<QWidget> video_;
};

// Registers "choose2dmodel" and "i_choose" with app.dialogs.
void registerChooserDialogs(App& app, QWidget* parent);

}  // namespace veld::gui
