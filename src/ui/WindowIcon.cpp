/*
 * Draws the window icon from PNG resources, decoding each stored size when it is first needed.
 * pixmap() picks a stored size, takes it from the cache or decodes it, then scales it to the
 * request; paint() goes through it. actualSize() and availableSizes() answer from the size list
 * alone, so they decode nothing.
 */
#include "ui/WindowIcon.h"

#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

#include <map>

namespace {

// Must stay ascending: pixmap() takes the first size that covers the request, and the last entry
// as the largest.
constexpr int Sizes[] = {16, 32, 48, 64, 128, 256};

QString fileFor(int size) {
    return QStringLiteral(":/icons/%1x%1/io.github.wintovaldrin.WinTovaldrin.png").arg(size);
}

class LazyPngIconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        Q_UNUSED(mode);
        Q_UNUSED(state);
        // The smallest image that covers the request, else the largest.
        const int want = std::max(size.width(), size.height());
        int pick = Sizes[std::size(Sizes) - 1];
        // A 40x40 request takes the 48 image and shrinks it; 300x300 finds none and enlarges the
        // 256 one.
        for (int s : Sizes) {
            if (s >= want) {
                pick = s;
                break;
            }
        }
        QPixmap& p = decoded_[pick];
        // A failed read leaves the entry null, so the next request tries again.
        if (p.isNull()) {
            QImageReader reader(fileFor(pick), "png");
            p = QPixmap::fromImage(reader.read());
        }
        if (p.isNull() || p.size() == size || !size.isValid())
            return p;
        return p.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min({size.width(), size.height(), Sizes[std::size(Sizes) - 1]});
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int s : Sizes)
            sizes << QSize(s, s);
        return sizes;
    }

    QIconEngine* clone() const override { return new LazyPngIconEngine(*this); }
    QString key() const override { return QStringLiteral("WinTovaldrinLazyPng"); }

private:
    std::map<int, QPixmap> decoded_;
};

} // namespace

QIcon WindowIcon() {
    // The QIcon takes ownership of the engine.
    return QIcon(new LazyPngIconEngine);
}
