/*
 * Keeps one Workspace, built on the first Ws() call and shared by every later call.
 */
#include "workspace/workspace.h"

namespace quillmark {

Workspace& Ws() {
    static Workspace workspace;
    return workspace;
}

} // namespace quillmark
