/*
 * Checks both twins of the report dialog against one shared layout and against each twin's own
 * texts and server path: the twin that reports a malicious site and the twin that asks for an
 * expert's analysis. Each test builds a dialog through the fixture's Twins() and Shown(), fills
 * its fields and presses its buttons. It then reads what a ReportingServer received and which
 * message boxes a ModalAnswerer recorded. TwinTexts holds what differs between the twins and
 * TextsOf picks it from the twin's name. Boxes narrows the answerer's record to message boxes, so
 * an outcome compares as one list. The fixture's pauses vector records the waits between tries and
 * is cleared before each sending whose pauses are counted.
 */
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include "ReportDlgTestSupport.h"
#include "ReportingServer.h"
#include "http/HttpProt.h"
#include "tests/http/ScriptedServer.h"

namespace gx::test {
namespace {

// The literals here are UTF-8, so the accented French texts must pass through fromUtf8 to compare
// equal with what the widgets hold.
QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What each twin shows and where it sends.
struct TwinTexts {
    // caption is the window title; title is the bold heading in Label4, which is longer for the
    // analysis twin.
    const char* caption;
    const char* title;
    const char* intro;
    // The y position of Label5: 64 for the report twin and 63 for the analysis twin, which also
    // shows Label6 at y 80.
    int introTop;
    const char* secondIntro;  // "" = none
    // The query path that OK sends to; TellsTheOutcomeInTheTwinsOwnBoxAndCloses makes the test
    // server answer on this path.
    const char* path;
    const char* successCaption;
    const char* successText;  // as the box shows it: the line break as "\n"
    const char* failureCaption;
    const char* failureText;
};

// The empty secondIntro means the report twin must have no Label6 at all.
const TwinTexts kReport{
    "Signaler un site malveillant",
    "Signaler un site malveillant",
    "Vous avez trouvé un site web malveillant, une URL malveillante, une armaque ?",
    64,
    "",
    "/gardalix/report_url.php",
    "Signalement enregistré",
    "Votre signalement a bien été enregistré.\nVous allez recevoir un rapport par mail à "
    "l'adresse fournie.",
    "Signalement non enregistré",
    "Impossible de transmettre votre signalement.\nRenouvelez votre signalement "
    "ultérieurement.",
};

const TwinTexts kAnalysis{
    "Demander l'analyse d'un site",
    "Demander l'analyse d'un site par un expert",
    "Vous avez un doute sur un site web, une url, une publicité, un message ?",
    63,
    "Demandez l'avis d'un expert avant de faire quoi que ce soit.",
    "/gardalix/request_analyze.php",
    "Demande d'analyse enregistrée",
    "Votre demande d'analyse a bien été enregistrée.\nVous allez recevoir un rapport par mail "
    "à l'adresse fournie.",
    "Demande d'analyse non enregistrée",
    "Impossible de transmettre votre demande d'analyse.\nRenouvelez votre demande "
    "ultérieurement.",
};

// Only the name "report" selects kReport; a twin with any other name is checked against kAnalysis.
const TwinTexts& TextsOf(const Twin& twin) {
    return std::string(twin.name) == "report" ? kReport : kAnalysis;
}

// The message boxes seen, as title, text and icon.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of boxes, element by element and in
    // order.
    bool operator==(const Box&) const = default;
};

// Keeps only QMessageBox entries, in the order they were seen, so other modal windows the answerer
// met stay out of the comparison.
std::vector<Box> Boxes(const ModalAnswerer& answerer) {
    std::vector<Box> boxes;
    for (const SeenBox& seen : answerer.seen) {
        if (seen.className == QLatin1String("QMessageBox")) {
            boxes.push_back({seen.title, seen.text, seen.icon});
        }
    }
    return boxes;
}

// gtest finds this overload to print a Box in failure messages; the icon prints as its
// enumerator's integer value.
void PrintTo(const Box& box, std::ostream* out) {
    *out << box.title.toStdString() << " / " << box.text.toStdString() << " / " << box.icon;
}

TEST_F(ReportDlgTest, IsABorderlessWhiteWindowWithTheControlsInPlace) {
    for (const Twin& twin : Twins()) {
        SCOPED_TRACE(twin.name);
        const TwinTexts& texts = TextsOf(twin);
        // Port 1 on the loopback address is given here because this test never presses OK.
        auto dialog = Shown(twin, "http://127.0.0.1:1");
        EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(dialog->size(), QSize(479, 415));
        EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_EQ(dialog->windowTitle(), Tr(texts.caption));
        // The messages keep their single carriage return; the box shows it as a line break.
        EXPECT_EQ(QString::fromUtf8(dialog->Texts().successText).replace('\r', '\n'),
                  Tr(texts.successText));
        EXPECT_EQ(QString::fromUtf8(dialog->Texts().failureText).replace('\r', '\n'),
                  Tr(texts.failureText));
        // The stored success text holds no line feed at all, only the carriage return that the
        // comparison above turned into one.
        EXPECT_EQ(std::string(dialog->Texts().successText).find('\n'), std::string::npos);
        // Shape1 spans the whole 479 by 415 window, and the close picture ImageReduitFenetre
        // starts at x 445.
        const struct {
            const char* name;
            QRect geometry;
        } placed[] = {
            {"Shape1", {0, 0, 479, 415}},
            {"Image1", {1, 1, 477, 110}},
            {"ImageReduitFenetre", {445, 9, 24, 24}},
            {"URL", {24, 154, 310, 23}},
            {"Description", {24, 208, 310, 89}},
            {"Email", {24, 328, 310, 23}},
            {"Button1", {143, 375, 81, 25}},
            {"Button2", {255, 375, 81, 25}},
        };
        for (const auto& control : placed) {
            SCOPED_TRACE(control.name);
            EXPECT_EQ(Child<QWidget>(*dialog, control.name)->geometry(), control.geometry);
        }
        const struct {
            const char* name;
            QPoint position;
            const char* text;
        } labels[] = {
            {"Label4", {53, 9}, texts.title},
            {"Label5", {24, texts.introTop}, texts.intro},
            {"Label1", {24, 136}, "Adresse du site ou de la page : "},
            {"Label2", {24, 192}, "Expliquez pourquoi vous pensez que ce site est malveillant"},
            {"Label3", {23, 311}, "Votre adresse email (pour vous communiquer le résultat)"},
        };
        for (const auto& label : labels) {
            SCOPED_TRACE(label.name);
            auto* shown = Child<QLabel>(*dialog, label.name);
            EXPECT_EQ(shown->pos(), label.position);
            EXPECT_EQ(shown->text(), Tr(label.text));
        }
        // findChild is used rather than Child because Label6 may be absent, and a null result is
        // exactly what the report twin requires.
        auto* second = dialog->findChild<QLabel*>(QStringLiteral("Label6"));
        if (texts.secondIntro[0] == '\0') {
            EXPECT_EQ(second, nullptr);
        } else {
            // ASSERT stops this twin's checks so the next two lines never dereference a null
            // label.
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(second->pos(), QPoint(24, 80));
            EXPECT_EQ(second->text(), Tr(texts.secondIntro));
        }
        auto* title = Child<QLabel>(*dialog, "Label4");
        // 16 pixels high, or smaller where the desktop's font would run under the close picture.
        EXPECT_LE(title->font().pixelSize(), 16);
        EXPECT_GE(title->font().pixelSize(), 9);
        // The title must end left of x 445, where ImageReduitFenetre begins, so it is never drawn
        // under the close picture.
        EXPECT_LT(title->geometry().right(), 445);
        EXPECT_TRUE(title->font().bold());
        // Each intro line that exists must end inside the 479-pixel width; Label6 is skipped for
        // the report twin.
        for (const char* intro : {"Label5", "Label6"}) {
            if (auto* line = dialog->findChild<QLabel*>(QLatin1String(intro))) {
                SCOPED_TRACE(intro);
                EXPECT_LT(line->geometry().right(), 479);
            }
        }
        EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(66, 192, 251));
        EXPECT_EQ(Child<QLabel>(*dialog, "Label5")->palette().color(QPalette::WindowText),
                  QColor(Qt::white));
        EXPECT_FALSE(Child<QLabel>(*dialog, "Image1")->pixmap().isNull());
        EXPECT_FALSE(Child<QLabel>(*dialog, "ImageReduitFenetre")->pixmap().isNull());
        EXPECT_EQ(Child<QPushButton>(*dialog, "Button1")->text(), QStringLiteral("&OK"));
        // Button1 being the default is what lets Enter in a single-line field press OK, which
        // SendsWhatWasTypedEncodedAndRowsJoinedWithBreaks relies on.
        EXPECT_TRUE(Child<QPushButton>(*dialog, "Button1")->isDefault());
        EXPECT_EQ(Child<QPushButton>(*dialog, "Button2")->text(), QStringLiteral("&Annuler"));
    }
}

// A new user's desktop has not the program's font, and the one it takes instead may be wider: every
// text must still show whole inside the window at its default size, with room to spare for a
// screen that draws it a little wider than measured.
TEST_F(ReportDlgTest, EveryTextShowsWholeEvenInAWiderFontThanTheProgramsOwn) {
    // The empty name keeps the program's own font; the two others replace Segoe UI and Segoe UI
    // Semibold through Qt's font substitution table.
    for (const char* wider : {"", "DejaVu Sans", "DejaVu Sans Mono"}) {
        SCOPED_TRACE(wider);
        if (wider[0] != '\0') {
            QFont::insertSubstitution(QStringLiteral("Segoe UI"), QString::fromLatin1(wider));
            QFont::insertSubstitution(QStringLiteral("Segoe UI Semibold"),
                                      QString::fromLatin1(wider));
        }
        for (const Twin& twin : Twins()) {
            SCOPED_TRACE(twin.name);
            auto dialog = Shown(twin, "http://127.0.0.1:1");
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->text().isEmpty()) {
                    continue;  // a picture
                }
                SCOPED_TRACE(label->objectName().toStdString());
                // The required spare room is one average character width: a text 300 pixels wide
                // in a font averaging 7 needs a contents rect at least 307 wide.
                const int drawn = label->fontMetrics().horizontalAdvance(label->text());
                EXPECT_GE(label->contentsRect().width(),
                          drawn + label->fontMetrics().averageCharWidth());
                // Only the title must stop at the close picture's left edge; other labels may
                // reach up to the window's right border.
                const int right = label->objectName() == QLatin1String("Label4") ? 445 : 479;
                EXPECT_LT(label->geometry().right(), right);
                EXPECT_GE(label->font().pixelSize(), 9);
            }
        }
        // The substitutions are removed after each pass, so the next font and later tests start
        // from the desktop's own font again.
        QFont::removeSubstitutions(QStringLiteral("Segoe UI"));
        QFont::removeSubstitutions(QStringLiteral("Segoe UI Semibold"));
    }
}

TEST_F(ReportDlgTest, StartsEmptyWithTheFocusOnTheAddressAndTabsThroughTheThreeFields) {
    for (const Twin& twin : Twins()) {
        SCOPED_TRACE(twin.name);
        // Built with make() rather than Shown, the dialog must already have its focus on URL.
        std::unique_ptr<ReportDialog> dialog = twin.make();
        EXPECT_TRUE(Child<QLineEdit>(*dialog, "URL")->text().isEmpty());
        EXPECT_TRUE(Child<QPlainTextEdit>(*dialog, "Description")->toPlainText().isEmpty());
        EXPECT_TRUE(Child<QLineEdit>(*dialog, "Email")->text().isEmpty());
        EXPECT_EQ(dialog->focusWidget(), Child<QWidget>(*dialog, "URL"));

        const char* chain[] = {"URL", "Description", "Email", "Button1", "Button2"};
        QWidget* widget = Child<QWidget>(*dialog, chain[0]);
        // Walks the focus chain from URL, skipping widgets that take no focus, such as labels and
        // pictures, and expects each listed control next in turn.
        for (size_t i = 1; i < std::size(chain); ++i) {
            SCOPED_TRACE(chain[i]);
            do {
                widget = widget->nextInFocusChain();
            } while (widget->focusPolicy() == Qt::NoFocus);
            EXPECT_EQ(widget, Child<QWidget>(*dialog, chain[i]));
        }
        // Without tabChangesFocus, Tab in the description would insert a tab character instead of
        // moving on to Email.
        EXPECT_TRUE(Child<QPlainTextEdit>(*dialog, "Description")->tabChangesFocus());
    }
}

TEST_F(ReportDlgTest, SendsEmptyFieldsAsEmptyValues) {
    for (const Twin& twin : Twins()) {
        SCOPED_TRACE(twin.name);
        ReportingServer server;
        ModalAnswerer answerer(QMessageBox::Ok);
        auto dialog = Shown(twin, server.Base());
        Press(*dialog, "Button1");
        // Empty fields still appear as keys with empty values after the fixed id, e.g.
        // /gardalix/report_url.php?id=4242&u=&d=&m= for the report twin.
        EXPECT_EQ(server.Targets(),
                  std::vector<std::string>{std::string(TextsOf(twin).path) + "?id=4242&u=&d=&m="});
    }
}

TEST_F(ReportDlgTest, SendsWhatWasTypedEncodedAndRowsJoinedWithBreaks) {
    ReportingServer server;
    ModalAnswerer answerer(QMessageBox::Ok);
    auto dialog = Shown(Twins()[0], server.Base());
    auto* url = Child<QLineEdit>(*dialog, "URL");
    auto* description = Child<QPlainTextEdit>(*dialog, "Description");
    QTest::keyClicks(url, QStringLiteral("a b/c.d"));
    QTest::keyClicks(description, QStringLiteral("ligne 1"));
    QTest::keyClick(description, Qt::Key_Return);  // a new row, not OK
    QTest::keyClicks(description, QStringLiteral("ligne 2"));
    QTest::keyClick(description, Qt::Key_Return);  // an empty last row
    Child<QLineEdit>(*dialog, "Email")->setText(Tr("l'élise+1@exemple.fr€Ł"));
    // Typing alone sends nothing; the server sees a request only once OK is triggered.
    EXPECT_TRUE(server.Targets().empty());
    // The empty row left by the last Return is not counted, so two rows remain.
    EXPECT_EQ(dialog->DescriptionRows(), (QStringList{"ligne 1", "ligne 2"}));

    QTest::keyClick(url, Qt::Key_Return);  // Enter in a single-line field presses OK

    ASSERT_EQ(server.Targets().size(), 1u);
    const std::string target = server.Targets()[0];
    // Every character other than letters and digits is percent-encoded, '.', '/' and '+' included;
    // description rows are joined with <br>, which arrives as %3Cbr%3E.
    EXPECT_EQ(QueryValue(target, "u"), "a%20b%2Fc%2Ed");
    EXPECT_EQ(QueryValue(target, "d"), "ligne%201%3Cbr%3Eligne%202");
    // The accented letter and the euro sign arrive as single Windows-1252 bytes, %E9 and %80, and
    // a letter that code page lacks arrives as %3F, a question mark.
    EXPECT_EQ(QueryValue(target, "m"), "l%60%E9lise%2B1%40exemple%2Efr%80%3F");
    EXPECT_EQ(target.find("&x="), std::string::npos);
}

TEST_F(ReportDlgTest, TakesAWrappedParagraphAsTheRowsTheEditShows) {
    ReportingServer server;
    ModalAnswerer answerer(QMessageBox::Ok);
    auto dialog = Shown(Twins()[1], server.Base());
    auto* description = Child<QPlainTextEdit>(*dialog, "Description");
    const QString paragraph = QStringLiteral(
        "Ce site demande mon mot de passe bancaire et mon code de carte pour un prétendu "
        "remboursement des impôts");
    // A long first paragraph with no break of its own, followed by a short one; the edit wraps the
    // first paragraph at its width.
    description->setPlainText(paragraph + QStringLiteral("\nfin"));

    const QStringList rows = dialog->DescriptionRows();
    // More than two rows proves that the first paragraph wrapped at least once.
    ASSERT_GT(rows.size(), 2);
    EXPECT_EQ(rows.back(), QStringLiteral("fin"));
    // Joining the wrapped rows with nothing between them rebuilds the paragraph exactly, so
    // wrapping keeps every character, spaces included.
    EXPECT_EQ(rows.mid(0, rows.size() - 1).join(QString()), paragraph);

    Press(*dialog, "Button1");
    ASSERT_EQ(server.Targets().size(), 1u);
    const std::string d = QueryValue(server.Targets()[0], "d");
    size_t breaks = 0;
    // Counts the encoded <br> markers; restarting the search at at + 1 finds each marker exactly
    // once.
    for (size_t at = d.find("%3Cbr%3E"); at != std::string::npos; at = d.find("%3Cbr%3E", at + 1)) {
        ++breaks;
    }
    // There is one break between each pair of rows, so n rows give n - 1 breaks.
    EXPECT_EQ(breaks, static_cast<size_t>(rows.size() - 1));
}

TEST_F(ReportDlgTest, DescriptionRowsCountEveryRowButAnEmptyLastOne) {
    auto dialog = Shown(Twins()[0], "http://127.0.0.1:1");
    auto* description = Child<QPlainTextEdit>(*dialog, "Description");
    // Only one empty last row is dropped: "un\n" gives one row but "un\n\n" keeps an empty second
    // row, and leading empty rows always stay.
    const struct {
        const char* text;
        QStringList rows;
    } cases[] = {
        {"", {}},
        {"un", {"un"}},
        {"un\n", {"un"}},
        {"un\n\n", {"un", ""}},
        {"\n\ntrois", {"", "", "trois"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        description->setPlainText(QString::fromUtf8(c.text));
        EXPECT_EQ(dialog->DescriptionRows(), c.rows);
    }
}

TEST_F(ReportDlgTest, TellsTheOutcomeInTheTwinsOwnBoxAndCloses) {
    // For each status, whether the twin counts it as sent and how many requests the server gets:
    // 302 is followed to /merci.html, making two; 401 still counts as sent; 404 and 500 are tried
    // five times.
    const struct {
        int status;
        bool sent;
        size_t requests;
    } cases[] = {
        {200, true, 1}, {302, true, 2}, {401, true, 1}, {404, false, 5}, {500, false, 5},
    };
    for (const Twin& twin : Twins()) {
        const TwinTexts& texts = TextsOf(twin);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(twin.name) + " " + std::to_string(c.status));
            ReportingServer server;
            server.Answer(texts.path, c.status, c.status == 302 ? "/merci.html" : "");
            ModalAnswerer answerer(QMessageBox::Ok);
            // pauses belongs to the fixture and would otherwise still hold the waits of the
            // previous case.
            pauses.clear();
            auto dialog = Shown(twin, server.Base());
            dialog->open();
            Press(*dialog, "Button1");

            EXPECT_EQ(server.Targets().size(), c.requests);
            // Four pauses between five tries, but only when the sending fails; a success waits
            // none.
            EXPECT_EQ(pauses.size(), c.sent ? 0u : 4u);
            const Box expected =
                c.sent
                    ? Box{Tr(texts.successCaption), Tr(texts.successText), QMessageBox::Information}
                    : Box{Tr(texts.failureCaption), Tr(texts.failureText), QMessageBox::Critical};
            // Exactly one message box: this twin's success box with an Information icon or its
            // failure box with a Critical icon.
            EXPECT_EQ(Boxes(answerer), std::vector<Box>{expected});
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_EQ(dialog->result(), c.sent ? QDialog::Accepted : QDialog::Rejected);
        }
    }
}

TEST_F(ReportDlgTest, TriesFiveTimesWithFourPausesWhenTheServerCannotBeReached) {
    for (const Twin& twin : Twins()) {
        SCOPED_TRACE(twin.name);
        ModalAnswerer answerer(QMessageBox::Ok);
        pauses.clear();
        auto dialog = Shown(twin, "http://127.0.0.1:" + std::to_string(UnusedPort()));
        Press(*dialog, "Button1");
        // Five failed tries leave four pauses of 500 each, one between each pair of tries.
        EXPECT_EQ(pauses, (std::vector<int>{500, 500, 500, 500}));
        const TwinTexts& texts = TextsOf(twin);
        EXPECT_EQ(Boxes(answerer),
                  (std::vector<Box>{
                      {Tr(texts.failureCaption), Tr(texts.failureText), QMessageBox::Critical}}));
        EXPECT_FALSE(dialog->isVisible());
    }
}

TEST_F(ReportDlgTest, KeepsTheTextsInTheFieldsAfterASending) {
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        ReportingServer server;
        // 200 and 500 cover both outcomes; the fields must keep their texts either way.
        server.Answer(kReport.path, status);
        ModalAnswerer answerer(QMessageBox::Ok);
        auto dialog = Shown(Twins()[0], server.Base());
        Child<QLineEdit>(*dialog, "URL")->setText(QStringLiteral("http://arnaque.example/"));
        Child<QPlainTextEdit>(*dialog, "Description")->setPlainText(QStringLiteral("faux support"));
        Child<QLineEdit>(*dialog, "Email")->setText(QStringLiteral("moi@exemple.fr"));
        Press(*dialog, "Button1");
        dialog->show();  // the next opening
        EXPECT_EQ(Child<QLineEdit>(*dialog, "URL")->text(),
                  QStringLiteral("http://arnaque.example/"));
        EXPECT_EQ(Child<QPlainTextEdit>(*dialog, "Description")->toPlainText(),
                  QStringLiteral("faux support"));
        EXPECT_EQ(Child<QLineEdit>(*dialog, "Email")->text(), QStringLiteral("moi@exemple.fr"));
    }
}

TEST_F(ReportDlgTest, AnnulerAndTheClosePictureCloseWithoutSending) {
    // The two ways to close without sending: the Annuler button and a left click on the close
    // picture.
    const std::function<void(ReportDialog&)> closers[] = {
        [](ReportDialog& dialog) { Press(dialog, "Button2"); },
        [](ReportDialog& dialog) {
            QTest::mouseClick(Child<QWidget>(dialog, "ImageReduitFenetre"), Qt::LeftButton);
        },
    };
    int index = 0;
    for (const auto& close : closers) {
        SCOPED_TRACE(index++);
        ReportingServer server;
        ModalAnswerer answerer(QMessageBox::Ok, [](QWidget*) {});
        auto dialog = Shown(Twins()[1], server.Base());
        dialog->open();
        close(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        // Lets any queued event run, so a sending started by the close would have reached the
        // server before the check below.
        QApplication::processEvents();
        EXPECT_TRUE(server.Targets().empty());
        EXPECT_TRUE(Boxes(answerer).empty());
    }
}

// Annuler during a sending hides the window, but the sending goes on and its outcome is told;
// OK cannot start a second sending meanwhile.
TEST_F(ReportDlgTest, ASendingUnderWayGoesOnToItsOutcome) {
    ReportingServer server;
    ModalAnswerer answerer(QMessageBox::Ok, [](QWidget*) {});
    auto dialog = Shown(Twins()[0], server.Base());
    dialog->open();
    bool okEnabledDuringSending = true;
    // A zero timer fires inside the event loop that runs while the first sending waits, so its
    // body sees the sending under way.
    QTimer::singleShot(0, dialog.get(), [&] {
        auto* ok = Child<QPushButton>(*dialog, "Button1");
        okEnabledDuringSending = ok->isEnabled();
        // Calling the slot directly gets past the disabled button; even so, it must not start a
        // second request.
        dialog->Button1Click();  // a second OK, as Enter would give it
        Press(*dialog, "Button2");
    });
    Press(*dialog, "Button1");
    EXPECT_FALSE(okEnabledDuringSending);
    // Only the first OK reaches the server, and its success is still told even though Annuler hid
    // the window.
    EXPECT_EQ(server.Targets().size(), 1u);
    EXPECT_EQ(Boxes(answerer),
              (std::vector<Box>{{Tr(kReport.successCaption), Tr(kReport.successText),
                                 QMessageBox::Information}}));
    EXPECT_FALSE(dialog->isVisible());
    // OK is enabled again once the sending has ended.
    EXPECT_TRUE(Child<QPushButton>(*dialog, "Button1")->isEnabled());
}

TEST_F(ReportDlgTest, PressingAMouseButtonOnTheHeaderOrTheTitleDragsTheWindow) {
    for (const char* handle : {"Image1", "Label4"}) {
        SCOPED_TRACE(handle);
        auto dialog = Shown(Twins()[0], "http://127.0.0.1:1");
        dialog->move(100, 100);
        QWidget* area = Child<QWidget>(*dialog, handle);
        // The press lands 5,5 inside the handle; the move and the release come 50 pixels right and
        // 30 pixels down, with the right button held.
        const QPoint start = area->mapToGlobal(QPoint(5, 5));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(start), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(area, &press);
        QMouseEvent drag(QEvent::MouseMove, QPointF(55, 35), QPointF(start + QPoint(50, 30)),
                         Qt::NoButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(area, &drag);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(55, 35),
                            QPointF(start + QPoint(50, 30)), Qt::RightButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(area, &release);
        // The window follows the drag by the same offset: 100 + 50 and 100 + 30 give 150,130.
        EXPECT_EQ(dialog->pos(), QPoint(150, 130));
    }
}

}  // namespace
}  // namespace gx::test
