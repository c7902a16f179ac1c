// Makes the application icon in the sizes of the desktop's icon theme from the bell picture:
// make_icons <bell.bmp> <output folder> <size>...
// The pixel art is scaled by whole steps, then smoothly to the size, on a transparent ground.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4)
        return 2;
    QImage bell(args[1]);
    if (bell.isNull())
        return 1;
    bell = bell.convertToFormat(QImage::Format_ARGB32);
    const QRgb ground = bell.pixel(0, bell.height() - 1);
    for (int y = 0; y < bell.height(); ++y)
        for (int x = 0; x < bell.width(); ++x)
            if (bell.pixel(x, y) == ground)
                bell.setPixel(x, y, qRgba(0, 0, 0, 0));
    for (const QString &size : args.mid(3)) {
        const int pixels = size.toInt();
        const int step = qMax(1, pixels / bell.width());
        const QImage sharp =
            bell.scaled(bell.size() * step, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage icon =
            sharp.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!icon.save(QStringLiteral("%1/%2.png").arg(args[2], size)))
            return 1;
    }
    return 0;
}
