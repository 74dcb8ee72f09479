#pragma once

// Asks for the page of a menu tag: 0 start page, 1 account, 3 AI settings, 5 About, 7 logout.
// Implemented by the page container; the menu holds it weakly (through a QPointer on the
// implementing widget).
class SidebarDelegate {
public:
    virtual ~SidebarDelegate() = default;
    virtual void showPage(int type) = 0;
};
