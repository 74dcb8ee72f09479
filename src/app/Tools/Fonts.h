#pragma once

#include <QFont>

// The three named fonts of the screens: the desktop's regular system font at 14, 15 and 17. Sizes
// are in the layout's units (pixels), like every other size of the screens. Process-wide
// constants made on first use (after the application object exists); the same object every call.
const QFont& systemFont14();
const QFont& systemFont15();
const QFont& systemFont17();

// The regular system font at `size` layout units (not cached).
QFont systemFont(int size);
