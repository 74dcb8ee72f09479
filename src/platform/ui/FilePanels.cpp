/*
 * Answers save and open requests in two ways: with a Qt file dialog, or from a queue of prepared
 * results. Both dialog entry points share `run`, which differs only by accept mode and returns
 * while the dialog is still up; the result arrives later through the `finished` signal. The queued
 * variant calls back at once.
 */
#include "platform/ui/FilePanels.h"

#include <QFileDialog>
#include <QPointer>

namespace qm {

namespace {
// Builds one Qt filter entry: {"txt", "md"} gives "*.txt *.md". An empty list gives an empty
// string, and `run` then sets no filter.
QString nameFilter(const QStringList& suffixes)
{
    if (suffixes.isEmpty())
        return {};
    QStringList patterns;
    for (const QString& s : suffixes)
        patterns << QStringLiteral("*.") + s;
    return patterns.join(QLatin1Char(' '));
}

class DialogFilePanels final : public FilePanels {
public:
    void save(QWidget* parent, const FilePanelRequest& request, Completion done) override
    {
        run(parent, request, QFileDialog::AcceptSave, std::move(done));
    }
    void open(QWidget* parent, const FilePanelRequest& request, Completion done) override
    {
        run(parent, request, QFileDialog::AcceptOpen, std::move(done));
    }

private:
    static void run(QWidget* parent, const FilePanelRequest& request, QFileDialog::AcceptMode mode,
                    Completion done)
    {
        auto* dialog = new QFileDialog(parent, request.title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(mode);
        dialog->setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!request.defaultName.isEmpty())
            dialog->selectFile(request.defaultName);
        const QString filter = nameFilter(request.allowedSuffixes);
        if (!filter.isEmpty()) {
            dialog->setNameFilter(filter);
            // Completes a name typed without a suffix: with "txt" first in the list, "notes" comes
            // back as "notes.txt".
            if (mode == QFileDialog::AcceptSave)
                dialog->setDefaultSuffix(request.allowedSuffixes.first());
        }
        // Shared by pointer so that every copy of the handler sees the same flag and `done` runs
        // at most once per dialog.
        auto reported = std::make_shared<bool>(false);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, reported](int result) {
            if (*reported)
                return;
            *reported = true;
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty())
                done(files.first());
            else
                done(std::nullopt);
        });
        dialog->open();
    }
};
} // namespace

FilePanels& FilePanels::shared()
{
    static DialogFilePanels panels;
    return panels;
}

void AnsweringFilePanels::save(QWidget*, const FilePanelRequest& request, Completion done)
{
    answer(request, done);
}

void AnsweringFilePanels::open(QWidget*, const FilePanelRequest& request, Completion done)
{
    answer(request, done);
}

void AnsweringFilePanels::answer(const FilePanelRequest& request, const Completion& done)
{
    requests.push_back(request);
    std::optional<QString> result;
    if (!answers.empty()) {
        // Taken off the queue before the completion runs, so a completion that opens another panel
        // gets the next answer. A queued `nullopt` stands for a cancelled panel.
        result = answers.front();
        answers.pop_front();
    }
    if (done)
        done(result);
}

} // namespace qm
