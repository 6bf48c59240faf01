/*
 * Draws a figure with cairo into an image and paints that image on the widget, and turns mouse
 * events into signals in data coordinates. Painting and both coordinate conversions work from the
 * current widget size, so a pixel maps back to the point drawn there. A press in the plot box
 * either starts a rubber band, if the boxStart_ callback agrees, or emits clicked() at once. A
 * started band keeps its data-space start corner until the release emits boxed().
 */
#include "mainwindow/figurecanvas.hpp"

#include <cairo.h>

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

#include "plot/render.hpp"

namespace veld::gui {

QImage renderToImage(const Figure& fig, int width, int height) {
    // A widget can have zero width or height; at least one pixel keeps the image valid for cairo.
    QImage img(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    // Cairo draws straight into the pixels of img, so img must outlive the surface and both must
    // use premultiplied 32-bit ARGB with the same row stride.
    cairo_surface_t* surf = cairo_image_surface_create_for_data(img.bits(), CAIRO_FORMAT_ARGB32, img.width(),
                                                                img.height(), static_cast<int>(img.bytesPerLine()));
    cairo_t* cr = cairo_create(surf);
    renderFigure(fig, cr, img.width(), img.height());
    cairo_destroy(cr);
    cairo_surface_flush(surf);
    cairo_surface_destroy(surf);
    return img;
}

FigureCanvas::FigureCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 150);
    // The field takes the keyboard, so keys reach the main window's commands
    // rather than an edit box beside it.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FigureCanvas::setSource(std::function<Figure*()> source) {
    source_ = std::move(source);
    update();
}

const Axes* FigureCanvas::currentAxes() const {
    const Figure* fig = figure();
    if (!fig || fig->axes.empty()) return nullptr;
    // An index outside the axes list falls back to the first axes.
    const int c = fig->current >= 0 && fig->current < static_cast<int>(fig->axes.size()) ? fig->current : 0;
    return &fig->axes[static_cast<std::size_t>(c)];
}

void FigureCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Figure* fig = figure();
    if (!fig) {
        p.fillRect(rect(), palette().window());
        return;
    }
    fig->width = width();
    fig->height = height();
    image_ = renderToImage(*fig, width(), height());
    p.drawImage(0, 0, image_);
}

bool FigureCanvas::toData(QPointF pixel, double& x, double& y, bool anywhere) const {
    const Axes* ax = currentAxes();
    if (!ax) return false;
    const PixelBox box = plotBox(*ax, width(), height());
    if (!anywhere && (pixel.x() < box.x || pixel.x() > box.x + box.w || pixel.y() < box.y || pixel.y() > box.y + box.h)) return false;
    const auto d = pixelToData(*ax, box, pixel.x(), pixel.y());
    x = d[0];
    y = d[1];
    return true;
}

QPointF FigureCanvas::toPixel(double x, double y) const {
    const Axes* ax = currentAxes();
    if (!ax) return {};
    const PixelBox box = plotBox(*ax, width(), height());
    const auto p = dataToPixel(*ax, box, x, y);
    return {p[0], p[1]};
}

void FigureCanvas::mousePressEvent(QMouseEvent* e) {
    double x = 0, y = 0;
    // A second button pressed during a drag is ignored, so the start corner stays as it was.
    if (dragging_ || !toData(e->position(), x, y)) return;
    if (boxStart_ && boxStart_(x, y)) {
        dragging_ = true;
        boxX_ = x;
        boxY_ = y;
        origin_ = e->position().toPoint();
        if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, this);
        band_->setGeometry(QRect(origin_, QSize()));
        band_->show();
        return;
    }
    emit clicked(x, y, e->button());
}

void FigureCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_) band_->setGeometry(QRect(origin_, e->position().toPoint()).normalized());
}

void FigureCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_) return;
    dragging_ = false;
    band_->hide();
    double x = 0, y = 0;
    // The release counts even outside the plot box; without axes the drag ends with no signal.
    if (toData(e->position(), x, y, true)) emit boxed(boxX_, boxY_, x, y);
}

}  // namespace veld::gui
