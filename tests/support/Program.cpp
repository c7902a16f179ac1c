#include "support/Program.h"

#include "forms/Forms.h"
#include "forms/Unit1.h"

Program::Program(qint64 wallStartMsecsOfDay) : time(wallStartMsecsOfDay)
{
    rt::setFormatSettings(settings());
    CreateForms();
    Form1->show();
}

Program::~Program() { DestroyForms(); }

rt::FormatSettings Program::settings()
{
    rt::FormatSettings s;
    s.decimalSeparator = u',';
    return s;
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void click(QWidget *button) { QTest::mouseClick(button, Qt::LeftButton); }

QWidget *modal() { return QApplication::activeModalWidget(); }

QString messageText(QWidget *box)
{
    auto *messageBox = qobject_cast<QMessageBox *>(box);
    return messageBox ? messageBox->text() : QString();
}
