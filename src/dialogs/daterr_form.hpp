#pragma once
// The data-error dialog: relative errors of every datum of N from an error
// model (percentage, minimum voltage, current, electrode-position error),
// a constant 3 % or a file.
#include <Eigen/Dense>
#include <optional>

#include "dialogs/dataform.hpp"

namespace veld::gui {

class DaterrForm : public DataForm {
public:
    // Fills the controls from N and draws its errors; an Error without data.
    explicit DaterrForm(App& app);

    // Edit of any box: preview of the error model, N unchanged.
    void update();
    // Stores the model's errors and settings; refused (nothing stored) unless
    // every setting is a usable number and every error is positive.
    bool set();
    // Adds the model to the stored errors.
    bool add();
    // 3 % for every datum; ends the dialog.
    void constant();
    // Errors from a text file of one value per datum; ends the dialog once a
    // file was taken. Refused for a different count or values that are not
    // positive numbers.
    bool readFromFile();
    // Ends the dialog when the stored errors are usable.
    void ok();
    // Draws the stored errors with the drawing options.
    void show();
    // Closing by the frame: the errors and settings of the opening come back.
    void cancel() override;

    // The error model of the boxes (fractions); an Error naming a bad box.
    Eigen::VectorXd errorModel();

private:
    DataSet& N();
    bool measuredCurrents();
    // The current of the box in A, when the model uses it (refused otherwise
    // when not a positive number); nothing where measured values decide.
    std::optional<double> boxCurrent();
    void draw(const Eigen::VectorXd& err, const MalOptions& mal);
    void buttons(bool on);

    std::optional<Eigen::VectorXd> err0_, i0_;
    std::optional<double> proz0_, umin0_;
};

}  // namespace veld::gui
