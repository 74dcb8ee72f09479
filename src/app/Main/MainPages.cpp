#include "app/Main/MainPages.h"

#include "app/Main/BaseViewController.h"
#include "app/Page/AIInterviewPages/AISettingViewController.h"
#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"

#include <vector>

// Each page's header goes here, beside its row below.

namespace {

struct PageRow {
    int tag;
    QWidget* (*make)();
};

// One row per page that exists: { tag, [] () -> QWidget* { return new ThePage; } }.
// Not built yet: 1 account page, 5 About page.
const std::vector<PageRow> kPages{
    {MainPages::StartPage, []() -> QWidget* { return new InterviewSettingViewController; }},
    {MainPages::AISettingsPage, []() -> QWidget* { return new AISettingViewController; }},
};

const PageRow* find(int tag)
{
    for (const PageRow& row : kPages) {
        if (row.tag == tag)
            return &row;
    }
    return nullptr;
}

} // namespace

namespace MainPages {

QWidget* make(int tag)
{
    if (const PageRow* row = find(tag))
        return row->make();
    return new BaseViewController();
}

bool isRegistered(int tag)
{
    return find(tag) != nullptr;
}

} // namespace MainPages
