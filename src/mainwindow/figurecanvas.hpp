#pragma once
// A widget that shows a figure scene, rendered by the plot layer's cairo
// renderer at the widget's size, and maps clicks back to data coordinates.
#include <QImage>
#include <QWidget>
#include <functional>

#include "plot/scene.hpp"

class QRubberBand;

namespace veld::gui {

class FigureCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FigureCanvas(QWidget* parent = nullptr);

    // The figure is looked up at every paint (it may be replaced meanwhile);
    // nullptr shows an empty field. The figure's size follows the widget.
    void setSource(std::function<Figure*()> source);

    // Data coordinates of a pixel in the figure's current axes; false when the
    // pixel lies outside its plot box (unless anywhere).
    bool toData(QPointF pixel, double& x, double& y, bool anywhere = false) const;
    // Pixel of a data point in the current axes.
    QPointF toPixel(double x, double y) const;

    // The last rendering (for tests and pictures).
    const QImage& image() const { return image_; }

    // Asked at a press in the plot box: true drags a rubber-band box from
    // there, which ends in boxed() at the release, instead of a click.
    void setBoxStart(std::function<bool(double x, double y)> f) { boxStart_ = std::move(f); }
    bool dragging() const { return dragging_; }

signals:
    void clicked(double x, double y, Qt::MouseButton button);
    // A box dragged from (x0, y0) to (x1, y1); the release may lie outside the plot box.
    void boxed(double x0, double y0, double x1, double y1);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    Figure* figure() const { return source_ ? source_() : nullptr; }
    const Axes* currentAxes() const;

    std::function<Figure*()> source_;
    QImage image_;
    std::function<bool(double, double)> boxStart_;
    QRubberBand* band_ = nullptr;
    QPoint origin_;
    double boxX_ = 0, boxY_ = 0;
    bool dragging_ = false;
};

// Renders a figure into an image of the given size.
QImage renderToImage(const Figure& fig, int width, int height);

}  // namespace veld::gui
