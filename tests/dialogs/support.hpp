#pragma once
// Data sets and modal-dialog helpers for the data-set dialog tests.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

#include "../mainwindow/support.hpp"
#include "forward/synthdata.hpp"

namespace veld::gui::testing {

// A Wenner line of nel electrodes 1 m apart (separations 1..3) with errors.
inline DataSet wennerSet(int nel = 12) {
    SynthSurvey s;
    s.nel = nel;
    s.nmin = 1;
    s.nmax = 3;
    return synthdata2d(s);
}

// The main window's state with every command registered and a data set.
struct WithData : Started {
    explicit WithData(DataSet N = wennerSet()) { app.ws.N = std::move(N); }
    DataSet& N() { return *app.ws.N; }
};

// Runs f on the modal dialog once it is open (exec() waits meanwhile).
inline void whenModal(std::function<void(QDialog*)> f) {
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, f] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            t->stop();
            t->deleteLater();
            f(d);
        }
    });
    t->start();
}

}  // namespace veld::gui::testing
