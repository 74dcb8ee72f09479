#include "platform/dispatch/WorkItem.h"

namespace qm {

WorkItem::WorkItem(std::function<void()> fn) : fn_(std::move(fn)) {}

void WorkItem::perform()
{
    if (isCancelled() || performed_.exchange(true))
        return;
    if (fn_)
        fn_();
    fn_ = nullptr; // release captures as soon as the work is done
}

} // namespace qm
