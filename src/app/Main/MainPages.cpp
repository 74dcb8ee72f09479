#include "app/Main/MainPages.h"

#include "app/Main/BaseViewController.h"
#include "app/Page/AIInterviewPages/AISettingViewController.h"
#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"

#include <vector>

// Each page's header goes here, beside its row below.
#include "app/Page/AboutMeViewController.h"
#include "app/Page/History/HistoryView.h"
#include "app/Page/MineViewController.h"

namespace {

struct PageRow {
    int tag;
    QWidget* (*make)();
};

// One row per page that exists: { tag, [] () -> QWidget* { return new ThePage; } }.
// Every page of the menu is built.
const std::vector<PageRow> kPages{
    {MainPages::StartPage, []() -> QWidget* { return new InterviewSettingViewController; }},
    {MainPages::AccountPage,
     []() -> QWidget* {
         // The account page's "面试记录" lays the history list over the window.
         MineViewController::setHistoryViewHooks(
             {[]() -> QWidget* { return new HistoryView(HistoryView::sharedCollaborators()); },
              [](QWidget* view) { static_cast<HistoryView*>(view)->reloadRecords(); }});
         return new MineViewController();
     }},
    {MainPages::AISettingsPage, []() -> QWidget* { return new AISettingViewController; }},
    {MainPages::AboutPage, []() -> QWidget* { return new AboutMeViewController(); }},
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
