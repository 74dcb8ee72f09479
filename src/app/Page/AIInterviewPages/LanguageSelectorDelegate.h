#pragma once

#include "app/Backend/LanguageListModel.h"

// What the language picker tells whoever opened it: the language the user picked. The start page
// adopts it.
class LanguageSelectorDelegate {
public:
    virtual ~LanguageSelectorDelegate() = default;
    virtual void languageSelected(const LanguageListModel& model) = 0;
};
