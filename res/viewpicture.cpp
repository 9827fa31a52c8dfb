// Writes a picture as a box of the given size shows it: scaled down to fit,
// keeping its proportions, exactly as PictureBox does at its first paint.
// The build runs it, so the window can show the stored pictures without
// decoding them whole at start-up.
//
//   brevora-viewpicture IN.png WIDTH HEIGHT OUT.png

#include <QImage>
#include <QSize>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: brevora-viewpicture IN.png WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const QImage picture(QString::fromLocal8Bit(argv[1]), "PNG");
    const QSize box(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt());
    if (picture.isNull() || box.isEmpty()) {
        std::fprintf(stderr, "brevora-viewpicture: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage view = picture.width() > box.width() || picture.height() > box.height()
                            ? picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            : picture;
    // PNG keeps straight alpha; the box premultiplies it again as it draws.
    return view.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[4]), "PNG")
               ? 0
               : 1;
}
