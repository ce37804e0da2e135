// Draws the frames of the message board's 40 emoji pictures from the system's colour emoji font.
//   vexlo-emoji-render OUT_DIR
// Writes OUT_DIR/t_00NN/f_KK.png (48 x 48, transparent); scripts/make_emoji.sh turns each folder
// into the animated t_00NN.gif. Each picture is one emoji character with a small movement, in the
// order of the board's emoji table (Kiss, Love, Yeah, …).
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace {

struct Emoji
{
    const char *text; // UTF-8
    int motion;       // 0 bounce, 1 pulse, 2 wobble, 3 shake, 4 spin
};

// Order and count follow the emoji table of the board (t_0001 … t_0040).
const Emoji EMOJI[40] = {
    {"😘", 1},    {"😍", 1},    {"😎", 0},    {"😱", 3},    {"💃", 2},    {"👍", 0}, {"🕺", 2}, {"👋", 2},
    {"😅", 3},    {"😪", 1},    {"🎶", 0},    {"🧱", 3}, {"😖", 3},    {"🎂", 1}, {"🤷", 2}, {"😴", 1},
    {"😩", 0},    {"😑", 1},    {"🤩", 1}, {"😵", 4},    {"🙅", 3},    {"😞", 0}, {"🎵", 0},    {"😫", 3},
    {"🤕", 3}, {"🤔", 2}, {"👉", 3},    {"👻", 0},    {"🤼", 3}, {"🔪", 2}, {"😤", 3},    {"🥋", 0},
    {"😳", 1},    {"🙄", 2}, {"🥛", 0}, {"🦵", 2}, {"🥴", 2}, {"😵", 3}, {"🐰", 0},    {"📳", 3},
};

constexpr int SIZE = 48;
constexpr int FRAMES = 8;
constexpr double PI = 3.14159265358979323846;

QImage frame(const QFont &font, const Emoji &e, int k)
{
    QImage img(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    const double t = double(k) / FRAMES; // 0 … 1
    double dx = 0, dy = 0, angle = 0, scale = 1;
    switch (e.motion) {
    case 0:
        dy = -std::fabs(std::sin(t * PI)) * 6;
        break;
    case 1:
        scale = 0.86 + 0.14 * std::fabs(std::sin(t * PI));
        break;
    case 2:
        angle = 12 * std::sin(t * 2 * PI);
        break;
    case 3:
        dx = 3 * std::sin(t * 4 * PI);
        break;
    default:
        angle = 360 * t;
    }
    p.translate(SIZE / 2.0 + dx, SIZE / 2.0 + dy + 2);
    p.rotate(angle);
    p.scale(scale, scale);
    p.setFont(font);
    p.drawText(QRectF(-SIZE / 2.0, -SIZE / 2.0, SIZE, SIZE), Qt::AlignCenter, QString::fromUtf8(e.text));
    p.end();
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexlo-emoji-render OUT_DIR\n");
        return 2;
    }
    if (!QFontDatabase().families().contains(QStringLiteral("Noto Color Emoji")))
        std::fprintf(stderr, "[emoji] the font Noto Color Emoji is missing; pictures will be plain\n");
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(36);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("t_%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        if (!out.mkpath(name)) {
            std::fprintf(stderr, "[emoji] cannot create %s\n", qPrintable(out.filePath(name)));
            return 1;
        }
        for (int k = 0; k < FRAMES; ++k) {
            const QString file =
                out.filePath(name + QStringLiteral("/f_%1.png").arg(k, 2, 10, QLatin1Char('0')));
            if (!frame(font, EMOJI[i], k).save(file, "PNG")) {
                std::fprintf(stderr, "[emoji] cannot write %s\n", qPrintable(file));
                return 1;
            }
        }
    }
    return 0;
}
