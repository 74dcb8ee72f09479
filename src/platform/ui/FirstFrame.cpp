#include "platform/ui/FirstFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLayout>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <sys/mman.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Memory for the picture, its pages made present at once: touched one by one, a megabyte of fresh
// pages costs a fault each, which is milliseconds on a virtual machine.
class PictureMemory {
public:
    explicit PictureMemory(size_t bytes) : bytes_(bytes)
    {
        void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (at != MAP_FAILED)
            data_ = static_cast<uchar*>(at);
    }
    ~PictureMemory()
    {
        if (data_)
            ::munmap(data_, bytes_);
    }
    PictureMemory(const PictureMemory&) = delete;
    PictureMemory& operator=(const PictureMemory&) = delete;

    uchar* data() const { return data_; }

private:
    size_t bytes_;
    uchar* data_ = nullptr;
};

// Sends the picture to the server. Most of a page is its background: the pixmap is filled with it
// on the server, and of each band of rows only the stretch that holds anything else is sent. A
// megabyte through the socket would hold up every later reply (the map's among them) until the
// server had read it.
void putPicture(xcb_connection_t* c, xcb_pixmap_t pixmap, xcb_gcontext_t gc, const QImage& picture, uint8_t depth)
{
    const int width = picture.width();
    const int height = picture.height();
    const QRgb background = picture.pixel(width - 1, height - 1) | 0xff000000u;
    const uint32_t fill = background & 0xffffffu;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &fill);
    const xcb_rectangle_t whole{0, 0, uint16_t(width), uint16_t(height)};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &whole);

    // Bands of a few rows, each fitting one request whatever the server's request limit.
    const uint32_t maxRequestBytes = std::min<uint32_t>(xcb_get_maximum_request_length(c) * 4, 1u << 20);
    const int bandRows = std::clamp(int((maxRequestBytes - 64) / (uint32_t(width) * 4)), 1, 8);
    std::vector<uint32_t> band(size_t(width) * size_t(bandRows));
    for (int y = 0; y < height; y += bandRows) {
        const int rows = std::min(bandRows, height - y);
        int left = width;
        int right = -1;
        for (int r = 0; r < rows; ++r) {
            const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y + r));
            int x = 0;
            while (x < left && (line[x] | 0xff000000u) == background)
                ++x;
            left = std::min(left, x);
            int z = width - 1;
            while (z > right && (line[z] | 0xff000000u) == background)
                --z;
            right = std::max(right, z);
        }
        if (right < left)
            continue;
        const int span = right - left + 1;
        for (int r = 0; r < rows; ++r)
            std::memcpy(band.data() + size_t(r) * size_t(span), picture.constScanLine(y + r) + size_t(left) * 4,
                        size_t(span) * 4);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(span), uint16_t(rows), int16_t(left),
                      int16_t(y), 0, depth, uint32_t(rows * span * 4), reinterpret_cast<const uint8_t*>(band.data()));
    }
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
    // The picture is handed over as it lies in memory: 32-bit pixels, blue first, which is what
    // a 24-bit window of a little-endian server reads. Any other window keeps the usual way.
    if (xcb_get_setup(c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || QSysInfo::ByteOrder != QSysInfo::LittleEndian
        || bitsPerPixel(c, 24) != 32)
        return;
    // What was changed just before the show (a menu bar added, a resize) is laid out now, as the
    // window's first paint would lay it out.
    if (QLayout* layout = window->layout())
        layout->activate();

    const qreal ratio = window->devicePixelRatioF();
    const QSize size = (QSizeF(window->size()) * ratio).toSize();
    if (size.isEmpty())
        return;
    PictureMemory memory(size_t(size.width()) * 4 * size_t(size.height()));
    QImage picture = memory.data() ? QImage(memory.data(), size.width(), size.height(), size.width() * 4,
                                            QImage::Format_RGB32)
                                   : QImage(size, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(window->palette().color(window->backgroundRole()));
    window->render(&picture, QPoint(), QRegion(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);

    // Painting has handed the window's final size to the server: its geometry is read now.
    const xcb_window_t id = xcb_window_t(window->winId());
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry)
        return;
    const uint8_t depth = geometry->depth;
    const bool matches = depth == 24 && geometry->width == size.width() && geometry->height == size.height();
    std::free(geometry);
    if (!matches)
        return;

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, pixmap, id, uint16_t(size.width()), uint16_t(size.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    putPicture(c, pixmap, gc, picture, depth);
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &pixmap);
    // The window holds the pixmap as long as it is its background.
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    new BackgroundRemover(handle, c, id);
}

} // namespace qm
