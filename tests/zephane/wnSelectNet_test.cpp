/*
 * Tests TfmSelectNet, which picks between the rbCT and rbCNC buttons. Showing the dialog selects
 * the button stored as Net/Value in Setting/ClientSetting.ini under ZEPHANE_HOME. OK writes the
 * choice back without touching the rest of the file, and Cancel writes nothing. The fixture points
 * ZEPHANE_HOME at a fresh temporary folder for each test and restores the old value afterwards. It
 * finds the dialog's buttons by their object names.
 */
#include "zephane/wnSelectNet.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The dialog member is built before SetUp changes ZEPHANE_HOME, so these tests hold only if the
// dialog looks up its settings file when shown or confirmed, not when constructed.
class SelectNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("ZEPHANE_HOME");
        qputenv("ZEPHANE_HOME", m_home.path().toLocal8Bit());
        m_ct = m_dialog.findChild<QRadioButton*>(QStringLiteral("rbCT"));
        m_cnc = m_dialog.findChild<QRadioButton*>(QStringLiteral("rbCNC"));
        m_ok = m_dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));
        m_cancel = m_dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"));
        ASSERT_TRUE(m_ct && m_cnc && m_ok && m_cancel);
    }
    void TearDown() override {
        // An old value that was empty, or never set, is restored as unset.
        if (m_oldHome.isEmpty()) {
            qunsetenv("ZEPHANE_HOME");
        } else {
            qputenv("ZEPHANE_HOME", m_oldHome);
        }
    }
    QString SettingPath() const { return m_home.filePath("Setting/ClientSetting.ini"); }
    void WriteSetting(const QByteArray& text) {
        // Creates the Setting folder when it is missing; the file's whole content is replaced.
        ASSERT_TRUE(QDir(m_home.path()).mkpath("Setting"));
        QFile file(SettingPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray ReadSetting() const {
        QFile file(SettingPath());
        // A missing or unreadable file reads as an empty array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    TfmSelectNet m_dialog;
    QRadioButton* m_ct = nullptr;
    QRadioButton* m_cnc = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace

TEST_F(SelectNetTest, ShowSelectsTheStoredNetwork) {
    // Expected picks: no file or Value 0 give CT; Value 1, any other text, and section and key
    // names in lower case all give CNC.
    const struct {
        const char* name;
        QByteArray file;
        bool ct;
    } cases[] = {
        {"no file", {}, true},
        {"0", "[Net]\r\nValue=0\r\n", true},
        {"1", "[Net]\r\nValue=1\r\n", false},
        {"any other text", "[Net]\r\nValue=abc\r\n", false},
        {"section name in other case", "[net]\r\nvalue=1\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no file, so a file left by the previous case cannot decide the
        // result.
        QFile::remove(SettingPath());
        if (!c.file.isEmpty()) {
            WriteSetting(c.file);
        }
        // The opposite choice first, so that the show has to change it.
        (c.ct ? m_cnc : m_ct)->setChecked(true);
        m_dialog.show();
        EXPECT_EQ(m_ct->isChecked(), c.ct);
        EXPECT_EQ(m_cnc->isChecked(), !c.ct);
        // Rejecting closes the dialog, so the next case's show runs the selection again.
        m_dialog.reject();
    }
    EXPECT_EQ(m_dialog.windowTitle(), QStringLiteral("选择网络"));
}

TEST_F(SelectNetTest, OkWritesTheChoiceAndKeepsTheRestOfTheFile) {
    WriteSetting("[Skin]\r\nSkin=2\r\n[Net]\r\nValue=0\r\n");
    m_dialog.show();
    m_cnc->setChecked(true);
    m_ok->click();
    EXPECT_EQ(m_dialog.result(), QDialog::Accepted);
    // The bytes are compared exactly: the Skin section and the CRLF line ends survive, and only
    // Value changes from 0 to 1.
    EXPECT_EQ(ReadSetting(), "[Skin]\r\nSkin=2\r\n[Net]\r\nValue=1\r\n");

    // Showing again reads the value the first OK wrote, so CNC must already be checked.
    m_dialog.show();
    EXPECT_TRUE(m_cnc->isChecked());
    m_ct->setChecked(true);
    m_ok->click();
    EXPECT_EQ(ReadSetting(), "[Skin]\r\nSkin=2\r\n[Net]\r\nValue=0\r\n");
}

TEST_F(SelectNetTest, CancelWritesNothing) {
    m_dialog.show();
    m_cnc->setChecked(true);
    m_cancel->click();
    EXPECT_EQ(m_dialog.result(), QDialog::Rejected);
    // No file existed before, so Cancel must not create one.
    EXPECT_FALSE(QFile::exists(SettingPath()));
}
