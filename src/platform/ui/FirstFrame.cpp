#include "platform/ui/FirstFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace qm {

namespace {

xcb_connection_t* displayConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The server's bits per pixel for images of `depth`, 0 when it has no such format.
int bitsPerPixel(xcb_connection_t* c, uint8_t depth)
{
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel;
    }
    return 0;
}

// Takes the window's background away once the window has been exposed: by then the server has
// drawn it, and the window's own paint follows within the same expose.
class BackgroundRemover : public QObject {
public:
    BackgroundRemover(QWindow* window, xcb_connection_t* c, xcb_window_t id)
        : QObject(window), window_(window), c_(c), id_(id)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed() && !done_) {
            done_ = true;
            QTimer::singleShot(0, this, [this] { remove(); });
        }
        return false;
    }

private:
    void remove()
    {
        // The native window may have been replaced meanwhile (a window taken out of its screen).
        if (window_ && xcb_window_t(window_->winId()) == id_) {
            const uint32_t none = XCB_BACK_PIXMAP_NONE;
            xcb_change_window_attributes(c_, id_, XCB_CW_BACK_PIXMAP, &none);
            xcb_flush(c_);
        }
        deleteLater();
    }

    QPointer<QWindow> window_;
    xcb_connection_t* c_;
    xcb_window_t id_;
    bool done_ = false;
};

} // namespace

void FirstFrame::paintAhead(QWidget* window)
{
    if (!window || !window->isWindow() || !window->testAttribute(Qt::WA_WState_Created))
        return;
    QWindow* handle = window->windowHandle();
    xcb_connection_t* c = displayConnection();
    if (!handle || handle->isExposed() || !c)
        return;
    // What was changed just before the show (a menu bar added, a resize) is laid out now, as the
    // window's first paint would lay it out.
    if (QLayout* layout = window->layout())
        layout->activate();
    const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_RGB32);

    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry)
        return;
    const uint8_t depth = geometry->depth;
    const QSize size(geometry->width, geometry->height);
    std::free(geometry);
    // The picture is handed over as it lies in memory: 32-bit pixels, blue first, which is what
    // a 24-bit window of a little-endian server reads. Any other window keeps the usual way.
    const bool matches = depth == 24 && bitsPerPixel(c, depth) == 32
        && xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST
        && QSysInfo::ByteOrder == QSysInfo::LittleEndian && picture.size() == size;
    if (!matches)
        return;

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, pixmap, id, uint16_t(size.width()), uint16_t(size.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // In bands that fit one request whatever the server's request limit.
    const int rowBytes = int(picture.bytesPerLine());
    const uint32_t maxRequestBytes = xcb_get_maximum_request_length(c) * 4;
    const int rowsPerBand = std::max(1, int((std::min<uint32_t>(maxRequestBytes, 1u << 20) - 64) / uint32_t(rowBytes)));
    for (int y = 0; y < size.height(); y += rowsPerBand) {
        const int rows = std::min(rowsPerBand, size.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(size.width()), uint16_t(rows), 0,
                      int16_t(y), 0, depth, uint32_t(rows * rowBytes), picture.constScanLine(y));
    }
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &pixmap);
    // The window holds the pixmap as long as it is its background.
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    new BackgroundRemover(handle, c, id);
}

} // namespace qm
