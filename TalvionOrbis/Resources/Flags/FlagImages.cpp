// Build step: scales the country flags of Debian's iso-flags-png-320x240 into the application's
// images. Usage: orbis_flag_images SOURCE_DIR OUTPUT_DIR CODE...
// Writes OUTPUT_DIR/<code>_flag.png, 20 × 15, for every CODE (the file SOURCE_DIR/<code>.png).
#include <cstdio>

#include <QDir>
#include <QImage>
#include <QString>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR OUTPUT_DIR CODE...\n", argv[0]);
        return 2;
    }
    const QDir source(QString::fromLocal8Bit(argv[1]));
    const QDir output(QString::fromLocal8Bit(argv[2]));
    if (!output.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const QString code = QString::fromLocal8Bit(argv[i]);
        QImage flag(source.filePath(code + QStringLiteral(".png")));
        if (flag.isNull()) {
            std::fprintf(stderr, "cannot read the flag %s\n", argv[i]);
            return 1;
        }
        const QImage scaled = flag.convertToFormat(QImage::Format_ARGB32)
                                  .scaled(20, 15, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!scaled.save(output.filePath(code + QStringLiteral("_flag.png")), "PNG")) {
            std::fprintf(stderr, "cannot write the flag %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
