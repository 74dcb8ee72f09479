#pragma once

namespace qm {

// Installs the widget implementations behind the seams that libraries without widgets use:
// application-modal message boxes for `AlertPresenter::shared()` and real windows for
// `LoginWindows::shared()`. Called once by the application after its QApplication exists; the
// installed objects live until the process ends.
void installWidgetSeams();

} // namespace qm
