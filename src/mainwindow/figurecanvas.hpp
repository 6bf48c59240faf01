#pragma once
// A widget that shows a figure scene, rendered by the plot layer's cairo
// renderer at the widget's size, and maps clicks back to data coordinates.
#include <QImage>
#include <QWidget>
#include <functional>

#include "plot/scene.hpp"

namespace veld::gui {

class FigureCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FigureCanvas(QWidget* parent = nullptr);

    // The figure is looked up at every paint (it may be replaced meanwhile);
    // nullptr shows an empty field.
    void setSource(std::function<Figure*()> source);
    // The figure's size follows the widget.
    void setFollowSize(bool on) { followSize_ = on; }

    // Data coordinates of a pixel in the figure's current axes; false when the
    // pixel lies outside its plot box.
    bool toData(QPointF pixel, double& x, double& y) const;
    // Pixel of a data point in the current axes.
    QPointF toPixel(double x, double y) const;

    // The last rendering (for tests and pictures).
    const QImage& image() const { return image_; }

signals:
    void clicked(double x, double y, Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    Figure* figure() const { return source_ ? source_() : nullptr; }
    const Axes* currentAxes() const;

    std::function<Figure*()> source_;
    bool followSize_ = true;
    QImage image_;
};

// Renders a figure into an image of the given size.
QImage renderToImage(const Figure& fig, int width, int height);

}  // namespace veld::gui
