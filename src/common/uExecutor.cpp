/*
 * Supplies an executor that runs work immediately and never refuses it.
 */
#include "common/uExecutor.h"

TExecutor InlineExecutor() {
    return [](std::function<void()> work) {
        work();
        return true;
    };
}
