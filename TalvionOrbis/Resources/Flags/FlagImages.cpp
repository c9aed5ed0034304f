// Build step: scales the country flags of Debian's iso-flags-png-320x240 into the application's
// images. Usage: orbis_flag_images SOURCE_DIR OUTPUT_DIR CODE...
// Writes OUTPUT_DIR/<code>_flag.png, 20 × 15, and <code>_flag@2x.png, 40 × 30, for screens at a device
// pixel ratio of 2, for every CODE (the file SOURCE_DIR/<code>.png).
#include <cstdio>
#include <utility>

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
        const QImage source32 = flag.convertToFormat(QImage::Format_ARGB32);
        for (const auto& [scale, suffix] : {std::pair{1, "_flag.png"}, std::pair{2, "_flag@2x.png"}}) {
            const QImage scaled =
                source32.scaled(20 * scale, 15 * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (!scaled.save(output.filePath(code + QLatin1String(suffix)), "PNG")) {
                std::fprintf(stderr, "cannot write the flag %s\n", argv[i]);
                return 1;
            }
        }
    }
    return 0;
}
