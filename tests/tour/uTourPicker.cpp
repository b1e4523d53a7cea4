// tour_picker: shows the emoticon picker of the program folder (ZEPHANE_HOME) the way the room's
// editors pop it up, and prints each pick ("picked N") for the tour. It ends on a pick or when
// the picker closes itself.

#include "zephane/uEmotionForm.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TEmotionForm picker;
    picker.SetOnSelect([](int32_t number, int32_t, const QString&) {
        std::printf("picked %d\n", number);
        std::fflush(stdout);
    });
    picker.move(100, 100);
    picker.ShowPage(argc > 1 && QString::fromLatin1(argv[1]) == "vip" ? TEmotionKind::Vip
                                                                      : TEmotionKind::System);
    picker.show();
    picker.activateWindow();
    // The picker only hides when it closes: end with it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!picker.isVisible()) {
            std::printf("closed\n");
            std::fflush(stdout);
            app.quit();
        }
    });
    watch.start(50);
    return app.exec();
}
