// The window from the keyboard and for a screen reader: where focus starts, what Return
// presses, focus that can be seen (measured from the rendered window), and what the
// accessibility tree says.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QTest>

#include <map>

#include "qt_support.hpp"

namespace zort::window {
namespace {

using test::FakeWorkspace;
using test::StandIn;
using test::Ui;
using test::waitFor;

class QtKeyboardTest : public test::QtWindowFixture {
protected:
    Ui launch() {
        Ui ui = open();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&ui.window));
        return ui;
    }
    void TearDown() override {
        if (!app || !app->controller().processRecorded()) return;
        standIn.openGate(1);
        waitFor([&] { return !app->controller().processRecorded(); });
    }
};

TEST_F(QtKeyboardTest, FocusStartsOnThePrimaryButton) {
    Ui ui = launch();
    EXPECT_EQ(QApplication::focusWidget(), ui.primary);
}

TEST_F(QtKeyboardTest, ReturnPressesTheFocusedButton) {
    standIn.engine("exit 0\n");
    Ui ui = launch();
    // Tab from «Установить» to «Закрыть» (the folder button is hidden): Return closes, it does
    // not start a download.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), ui.close);
#ifdef __APPLE__
    // The Mac's rule: Return is the default button's key wherever focus is.
    QTest::keyClick(ui.close, Qt::Key_Return);
    EXPECT_TRUE(app->controller().processRecorded() || ui.title->text() == "Зорт установлен");
#else
    QTest::keyClick(ui.close, Qt::Key_Return);
    EXPECT_FALSE(ui.window.isVisible());
    EXPECT_EQ(ui.title->text(), "Установить Зорт");
    EXPECT_FALSE(app->controller().processRecorded());

    Ui again = launch();
    again.primary->click();
    ASSERT_TRUE(waitFor([&] { return again.title->text() == "Зорт установлен"; }));
    again.secondary->setFocus();
    QTest::keyClick(again.secondary, Qt::Key_Return);
    EXPECT_EQ(workspace.revealed, std::vector<std::string>{"/home/anna/Desktop/Зорт"});
    EXPECT_TRUE(workspace.opened.empty());
    // Where focus is on no button, Return is still the primary button's.
    again.log->setFocus();
    QTest::keyClick(again.log, Qt::Key_Return);
    EXPECT_EQ(workspace.opened, std::vector<std::string>{"/home/anna/Desktop/Зорт/Зорт.app"});
#endif
}

// The focus indicator as drawn: the pixels around and inside `w` that focus changes. Its
// colour is the most common of them focused; it is compared with what those pixels show
// without focus, with the control's face inside and with the window around it.
struct Indicator {
    int pixels = 0;
    QColor ring, unfocused, face, around;
    double againstUnfocused = 1, againstFace = 1, againstAround = 1;
};

Indicator measure(QWidget* w, QWidget* elsewhere) {
    QWidget* top = w->window();
    elsewhere->setFocus();
    QTest::qWait(50);
    QImage before = top->grab().toImage();
    w->setFocus();
    QTest::qWait(50);
    QImage after = top->grab().toImage();
    double ratio = after.width() / double(top->width());
    QRect r(w->mapTo(top, QPoint(0, 0)) * ratio, w->size() * ratio);
    QRect outer = r.adjusted(-4, -4, 4, 4) & after.rect();
    std::map<QRgb, int> ring, unfocused, face, around;
    Indicator m;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x) {
            QRgb a = after.pixel(x, y) | 0xFF000000u, b = before.pixel(x, y) | 0xFF000000u;
            if (!r.contains(x, y)) ++around[b];
            if (a == b) continue;
            ++m.pixels;
            ++ring[a];
            ++unfocused[b];
        }
    QRect inner = r.adjusted(int(8 * ratio), int(8 * ratio), -int(8 * ratio), -int(8 * ratio));
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) ++face[before.pixel(x, y) | 0xFF000000u];
    m.ring = test::mostCommon(ring), m.unfocused = test::mostCommon(unfocused), m.face = test::mostCommon(face),
    m.around = test::mostCommon(around);
    m.againstUnfocused = test::contrast(m.ring, m.unfocused);
    m.againstFace = test::contrast(m.ring, m.face);
    m.againstAround = test::contrast(m.ring, m.around);
    return m;
}

TEST_F(QtKeyboardTest, EveryFocusableControlShowsItsFocusAt3To1) {
    standIn.engine("exit 0\n");
    Ui ui = launch();
    auto check = [&](QWidget* w, QWidget* elsewhere, const char* state) {
        SCOPED_TRACE(std::string(state) + " / " + w->objectName().toStdString());
        Indicator m = measure(w, elsewhere);
        // A ring at least one pixel wide all round the control (its corners may be rounded).
        EXPECT_GE(m.pixels, 2 * (w->width() + w->height()) - 16);
        std::string colours = "ring " + m.ring.name().toStdString() + ", unfocused " + m.unfocused.name().toStdString() +
                              ", face " + m.face.name().toStdString() + ", around " + m.around.name().toStdString();
        EXPECT_GE(m.againstUnfocused, 3.0) << colours;
        EXPECT_GE(m.againstFace, 3.0) << colours;
        EXPECT_GE(m.againstAround, 3.0) << colours;
        std::printf("focus %s / %s: %d pixels; ring vs unfocused %.2f:1, vs face %.2f:1, vs around %.2f:1 (%s)\n",
                    state, w->objectName().toStdString().c_str(), m.pixels, m.againstUnfocused, m.againstFace,
                    m.againstAround, colours.c_str());
    };
    check(ui.primary, ui.close, "ready");
    check(ui.close, ui.primary, "ready");
    check(ui.log, ui.primary, "ready");
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.title->text() == "Зорт установлен"; }));
    check(ui.primary, ui.close, "installed");
    check(ui.secondary, ui.close, "installed");
}

TEST_F(QtKeyboardTest, TheAccessibilityTreeNamesWithoutRepeatsOrSymbols) {
    standIn.plan(R"({"Assets":[{"Size":1000},{"Size":3000}]})");
    standIn.engine(test::engineOpening() + "printf 'Загрузка [=====.....] 50%%  1.5 КиБ / 2.9 КиБ\\n'\n" +
                   standIn.waitGate(1) + "exit 0\n");
    Ui ui = launch();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&ui.window);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Установка Зорта");
    ui.primary->click();
    ASSERT_TRUE(waitFor([&] { return ui.progress->value() == 57; }));
    for (QLabel* l : {ui.title, ui.description, ui.destination, ui.status}) {
        SCOPED_TRACE(l->objectName().toStdString());
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(l);
        ASSERT_TRUE(a);
        QString name = a->text(QAccessible::Name), description = a->text(QAccessible::Description);
        EXPECT_FALSE(name.isEmpty());
        // No description that only says again what the name says.
        EXPECT_TRUE(description.isEmpty() || !name.contains(description)) << description.toStdString();
    }
    // A status line that quotes the engine's text bar is read without it.
    app->controller().consumeLine("Загрузка [====......] 41%  1.2 КиБ / 2.9 КиБ");
    app->controller().consumeLine("3 / 3   Установка на компьютер");
    app->controller().consumeLine("Проверка [=====.....] 50%  1 КиБ / 2 КиБ");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(ui.status)->text(QAccessible::Name),
              "Состояние: Проверка 50%  1 КиБ / 2 КиБ");
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(ui.progress);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_EQ(bar->text(QAccessible::Name), "Ход установки");
    EXPECT_EQ(bar->text(QAccessible::Description), QString::number(ui.progress->value()) + " %");
    // Read-only: nothing to set and no actions. The desktop bridge offers increase and
    // decrease for every object with a value interface, so the bar has none.
    EXPECT_FALSE(bar->valueInterface());
    QAccessibleActionInterface* actions = bar->actionInterface();
    EXPECT_TRUE(!actions || actions->actionNames().isEmpty());
    EXPECT_TRUE(bar->state().readOnly);
}

}  // namespace
}  // namespace zort::window
