#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace qm {

// What a save or open panel asks.
struct FilePanelRequest {
    QString title;
    QString defaultName;         // save panels: the name offered
    QStringList allowedSuffixes; // without dots, e.g. {"txt"}; empty: any file
};

// Save and open panels that report through a completion instead of a modal loop: the chosen local
// path, or none when the user cancelled. `shared()` uses the desktop's file dialogs; tests answer
// with `AnsweringFilePanels`. Main thread only; completions run on the main thread.
class FilePanels {
public:
    using Completion = std::function<void(const std::optional<QString>& path)>;
    virtual ~FilePanels() = default;

    virtual void save(QWidget* parent, const FilePanelRequest& request, Completion done) = 0;
    virtual void open(QWidget* parent, const FilePanelRequest& request, Completion done) = 0;

    static FilePanels& shared();
};

// Answers panels from a queue of prepared answers (none left: cancelled) and keeps every request.
// The completion runs before `save`/`open` returns.
class AnsweringFilePanels final : public FilePanels {
public:
    void save(QWidget* parent, const FilePanelRequest& request, Completion done) override;
    void open(QWidget* parent, const FilePanelRequest& request, Completion done) override;

    std::deque<std::optional<QString>> answers;
    std::vector<FilePanelRequest> requests;

private:
    void answer(const FilePanelRequest& request, const Completion& done);
};

} // namespace qm
